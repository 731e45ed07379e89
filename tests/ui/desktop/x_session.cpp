#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace mirvo::ui::testing {

namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> environment_with_display(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  return env;
}

}  // namespace

XSession::~XSession() { stop(); }

pid_t XSession::spawn(const std::vector<std::string>& argv, int keep_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Quiet children: their chatter is not the test's output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  (void)keep_fd;  // inherited by the child: the pipe end is created without O_CLOEXEC
  auto args = c_argv(argv);
  const auto env_strings = environment_with_display(display_);
  auto env = c_argv(env_strings);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid > 0) children_.push_back(pid);
  return pid;
}

std::string XSession::run(const std::vector<std::string>& argv) const {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto args = c_argv(argv);
  const auto env_strings = environment_with_display(display_);
  auto env = c_argv(env_strings);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  return text;
}

bool XSession::start(const XSessionOptions& options, std::string& error) {
  int fds[2];
  if (pipe(fds) != 0) {
    error = "pipe failed";
    return false;
  }
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string screen =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  const pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                            "-nolisten", "tcp"},
                           fds[1]);
  close(fds[1]);
  if (xvfb <= 0) {
    close(fds[0]);
    error = "cannot start Xvfb";
    return false;
  }
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&pfd, 1, 100) > 0) {
      char c;
      const ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;
      if (c == '\n') break;
      number.push_back(c);
    }
  }
  close(fds[0]);
  if (number.empty()) {
    error = "Xvfb did not report a display";
    stop();
    return false;
  }
  display_ = ":" + number;
  if (options.compositor && spawn({"xcompmgr"}) <= 0) {
    error = "cannot start xcompmgr";
    stop();
    return false;
  }
  if (options.window_manager) {
    if (spawn({"openbox", "--sm-disable"}) <= 0) {
      error = "cannot start openbox";
      stop();
      return false;
    }
    // Clients started before the window manager has taken over are mapped unmanaged.
    bool managing = false;
    for (int i = 0; i < 200 && !managing; ++i) {
      // The work area is published once openbox has finished starting.
      const std::string root = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK", "_NET_WORKAREA"});
      managing = root.find("window id") != std::string::npos &&
                 root.find("_NET_WORKAREA(CARDINAL) =") != std::string::npos;
      if (!managing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!managing) {
      error = "openbox did not take over the display";
      stop();
      return false;
    }
  }
  if (options.tray && !start_tray()) {
    error = "cannot start trayer";
    stop();
    return false;
  }
  // The tests wait for the compositor and tray selections themselves, through Qt.
  return true;
}

bool XSession::start_tray() {
  return spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                "--width", "200", "--height", "32", "--SetDockType", "true", "--tint",
                "0x303030", "--transparent", "false"}) > 0;
}

void XSession::stop() {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) kill(*it, SIGTERM);
  for (pid_t pid : children_) {
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      if (i == 99) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  children_.clear();
}

}  // namespace mirvo::ui::testing
