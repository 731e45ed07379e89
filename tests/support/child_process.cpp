/*
 * Runs programs for tests, with each output captured, dropped or shared with the test, and
 * standard input optionally fed through a pipe. The constructor wires the descriptors and spawns;
 * from then on the object owns the parent's pipe ends and the duty to reap the child. pump() moves
 * captured bytes into strings for both read_line() and wait(), and the recorded exit status marks
 * the child as reaped, so nothing signals or waits for it again. run() wraps all this for commands
 * where only the exit status matters.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace mirvo::testing {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Names are compared whole, up to the first '=': unsetting "HOME" leaves "HOMEDIR=x" alone.
// Replacements go in last, after the inherited entry of that name was skipped.
std::vector<std::string> build_environment(const Environment& env) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = env.set.count(name) > 0;
    for (const auto& u : env.unset) drop = drop || u == name;
    if (!drop) entries.push_back(entry);
  }
  for (const auto& [name, value] : env.set) entries.push_back(name + "=" + value);
  return entries;
}

// These are borrowed pointers: resizing or editing `strings` before the spawn would leave them
// dangling.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Pipes made for the child; the parent's ends are taken, the rest closed on destruction.
struct Pipe {
  // -1 means not opened or already taken, so the destructor closes just what is still held here.
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  // Hands the descriptor to the caller, who must close it from then on.
  int take_read() { return std::exchange(read, -1); }
  int take_write() { return std::exchange(write, -1); }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

// Points `fd` of the child at `output`; a capture pipe's write end goes to the child.
bool direct(posix_spawn_file_actions_t& actions, int fd, Output output, Pipe& pipe) {
  switch (output) {
    case Output::capture:
      if (!pipe.open()) return false;
      // The copy placed on `fd` survives the exec; the close-on-exec original does not, so the
      // child keeps no stray write end.
      posix_spawn_file_actions_adddup2(&actions, pipe.write, fd);
      return true;
    case Output::discard:
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
      return true;
    // With no action added, the child simply keeps the test's own descriptor.
    case Output::inherit: return true;
  }
  return true;
}

}  // namespace

// The remaining options keep their defaults: both outputs captured, standard input from /dev/null.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& environment)
    : ChildProcess(argv, ChildOptions{environment}) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) {
    error_ = "nothing to run";
    return;
  }
  Pipe input, output, errors;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  bool piped = true;
  if (options.input_pipe) {
    piped = input.open();
    if (piped) posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // The chain stops at the first pipe that fails, so no later pipe call replaces the errno
  // reported below.
  piped = piped && direct(actions, STDOUT_FILENO, options.out, output);
  piped = piped && direct(actions, STDERR_FILENO, options.err, errors);
  if (!piped) {
    posix_spawn_file_actions_destroy(&actions);
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }

  std::vector<std::string> args = argv;
  std::vector<std::string> envs = build_environment(options.environment);
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(envs);
  const int rc =
      ::posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  // The pipes not yet taken are closed by their destructors on this return.
  if (rc != 0) {
    pid_ = -1;
    error_ = "spawning " + args[0] + ": " + std::strerror(rc);
    return;
  }
  // Taken only after a successful spawn; a pipe that was never opened yields -1. The child's ends
  // stay in the Pipe objects and close when the constructor returns, without which the outputs
  // would never reach end of file.
  in_fd_ = input.take_write();
  out_fd_ = output.take_read();
  err_fd_ = errors.take_read();
}

std::optional<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, bool piped) {
  ChildOptions options;
  options.input_pipe = piped;
  options.out = piped ? Output::capture : Output::discard;
  options.err = Output::inherit;
  ChildProcess child(argv, options);
  if (!child.error().empty()) return std::nullopt;
  return child;
}

// The source is left with pid -1 and no descriptors, so its destructor neither signals the child
// nor closes pipes that now belong here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_fd_(std::exchange(other.in_fd_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      out_consumed_(other.out_consumed_),
      exit_status_(other.exit_status_),
      error_(std::move(other.error_)) {}

ChildProcess::~ChildProcess() {
  // Closing the input first gives a child that reads it an end of file. The outputs close last,
  // because terminate() still drains them through wait().
  if (in_fd_ >= 0) ::close(std::exchange(in_fd_, -1));
  if (pid_ > 0 && !exit_status_) terminate();
  close_pipes();
}

void ChildProcess::close_pipes() {
  for (int* fd : {&in_fd_, &out_fd_, &err_fd_}) {
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }
}

bool ChildProcess::send_line(const std::string& line) {
  if (in_fd_ < 0) return false;
  const std::string data = line + "\n";
  std::size_t sent = 0;
  // A pipe may accept part of the data, so continue from what was sent; an interrupted write is
  // simply retried.
  while (sent < data.size()) {
    const ssize_t n = ::write(in_fd_, data.data() + sent, data.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool ChildProcess::pump(std::chrono::milliseconds timeout) {
  // False also covers a child with neither output captured, which is why wait() needs its own
  // pause.
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
  if (ready <= 0) return true;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fds[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto newline = out_.find('\n', out_consumed_);
    if (newline != std::string::npos) {
      std::string line = out_.substr(out_consumed_, newline - out_consumed_);
      out_consumed_ = newline + 1;
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Bytes after the last newline are left in out_, even at end of file.
    if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
    pump(std::min(left, std::chrono::milliseconds(100)));
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (exit_status_) return exit_status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Up to the end of both outputs, unless something the child left running holds them
      // open (a daemon it forked): then up to the deadline, and a second at least.
      const auto drain_deadline = std::max(deadline, Clock::now() + std::chrono::seconds(1));
      while (pump(std::chrono::milliseconds(100)) && Clock::now() < drain_deadline) {
      }
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exit_status_;
    }
    // Tested after waitpid, so even a zero timeout notices a child that has already ended.
    if (Clock::now() >= deadline) return std::nullopt;
    // Without pipes to watch, pump returns at once: pause briefly instead.
    if (!pump(std::chrono::milliseconds(20))) ::usleep(5000);
  }
}

void ChildProcess::terminate() {
  if (pid_ <= 0 || exit_status_) return;
  ::kill(pid_, SIGTERM);
  if (!wait(5s)) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Recorded by hand because the child was reaped here and not in wait(); later calls then
    // return -1 at once.
    exit_status_ = -1;
  }
}

int run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ChildOptions options;
  options.out = Output::discard;
  options.err = Output::inherit;
  ChildProcess child(argv, options);
  if (!child.error().empty()) return -1;
  // On a timeout the child is stopped by its destructor before run() returns, so the call can
  // outlast `limit` by the time that takes.
  return child.wait(limit).value_or(-1);
}

}  // namespace mirvo::testing
