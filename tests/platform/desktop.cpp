/*
 * Starts and stops the processes of a headless desktop: an X server, a PulseAudio server and the
 * short commands that configure it. Each server object holds a Child, whose destructor ends the
 * process, so dropping the object shuts the server down. The start functions wait for a sign of
 * life and return nothing without one. The sound server and the display override change the
 * environment of the whole test process, which children spawned later inherit.
 */
#include "desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <thread>

extern char** environ;

namespace mirvo::testing {

using namespace std::chrono_literals;

std::optional<Child> Child::spawn(const std::vector<std::string>& argv, bool piped) {
  // The pointers refer to the strings in argv, which outlive the spawn call; the list must end
  // with a null.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!piped) {
    // Tools' chatter (pactl info, xdotool) stays out of the test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    // Close-on-exec keeps the original pipe ends out of the child, while the dup2 copies stay
    // open. A child holding the write end of its own input would never see it close.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Child child;
  if (piped) {
    ::close(to_child[0]);
    ::close(from_child[1]);
    child.in_ = to_child[1];
    child.out_ = from_child[0];
  }
  // Checked only after the parent's pipe ends are in `child`, so its destructor closes them when
  // the spawn failed.
  if (rc != 0) return std::nullopt;
  child.pid_ = pid;
  return child;
}

// The source is left with -1 everywhere, so its destructor neither closes the descriptors nor
// kills the process.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      buffer_(std::move(other.buffer_)) {}

// Closes the pipes, asks with SIGTERM, and after three seconds kills and reaps, so no zombie stays
// behind.
Child::~Child() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!wait(3s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
}

bool Child::send_line(const std::string& line) {
  const std::string data = line + "\n";
  return ::write(in_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

// One read may bring several lines or part of one. With "a\nb" buffered this returns "a" and keeps
// "b" for the next call.
std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check above ends the
    // loop.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Checks at least once, even with a zero timeout. A reaped child clears pid_, so the status is
// delivered once and later calls return nothing.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // Death by signal follows the shell convention: SIGTERM, 15, gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (r < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// -1 stands for a failed start or for 30 seconds without an exit; in the latter case the
// destructor ends the process.
int run(const std::vector<std::string>& argv) {
  auto child = Child::spawn(argv);
  if (!child) return -1;
  return child->wait(30s).value_or(-1);
}

std::optional<XServer> XServer::start(const std::vector<std::string>& extra) {
  // -displayfd: the server picks a free display number itself and writes it to the fd.
  int fds[2];
  // Made without close-on-exec, because the server must inherit the write end. The parent closes
  // its copy, so a server that dies ends the read loop instead of stalling it.
  if (::pipe(fds) != 0) return std::nullopt;
  std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                   "1280x800x24", "-nolisten", "tcp"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto child = Child::spawn(argv);
  ::close(fds[1]);
  if (!child) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) return std::nullopt;
  // A server that writes "99" and a newline becomes display ":99".
  return XServer(std::move(*child), ":" + number);
}

std::optional<SoundServer> SoundServer::start(bool microphone) {
  char tmpl[] = "/tmp/mirvo-pulse-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return std::nullopt;
  const std::string dir = tmpl;
  ::chmod(dir.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + dir + "/pulse/native").c_str(), 1);
  // The variables are set before this, so the server and the pactl calls below use the same
  // private socket.
  auto child = Child::spawn({"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1",
                             "--log-target=stderr", "--log-level=error",
                             "-L", "module-native-protocol-unix",
                             "-L", "module-null-sink sink_name=vmic_sink",
                             "-L", "module-always-sink"});
  if (!child) return std::nullopt;
  SoundServer server(dir, std::move(*child));
  bool up = false;
  // Up to 200 tries with 50 ms between them, so at least ten seconds before giving up.
  for (int i = 0; i < 200 && !up; ++i) {
    up = run({"pactl", "info"}) == 0;
    if (!up) std::this_thread::sleep_for(50ms);
  }
  if (!up) return std::nullopt;
  run({"pactl", "set-default-sink", "vmic_sink"});
  // Sound played into vmic_sink comes out of its monitor, which the remapped source offers as the
  // microphone.
  if (microphone) {
    run({"pactl", "load-module", "module-remap-source", "master=vmic_sink.monitor",
         "source_name=vmic"});
    run({"pactl", "set-default-source", "vmic"});
  }
  return server;
}

SoundServer::TempDir::~TempDir() {
  if (path.empty()) return;
  // The error code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Points the process back at this server, for instance after another one's start has overwritten
// the variables.
void SoundServer::export_environment() const {
  ::setenv("XDG_RUNTIME_DIR", dir_.path.c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + dir_.path + "/pulse/native").c_str(), 1);
}

}  // namespace mirvo::testing

#include "desktop_env.h"

namespace mirvo::testing {

// Remembers the previous display for the destructor, so nested overrides unwind in reverse order.
DisplayOverride::DisplayOverride(const std::string& display) {
  if (const char* d = std::getenv("DISPLAY")) saved_ = d;
  ::setenv("DISPLAY", display.c_str(), 1);
}

DisplayOverride::~DisplayOverride() { ::setenv("DISPLAY", saved_.c_str(), 1); }

}  // namespace mirvo::testing
