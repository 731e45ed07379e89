/*
 * Starts a program with its standard output and error tied to pipes, and gathers what it prints
 * into two strings. Reading a line and waiting for the exit both go through pump(), the one place
 * that reads the pipes, so output keeps flowing whichever call is in progress. PlatformProcess
 * builds on this: it asks the server for port 0 and learns the real port from the first line
 * printed.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace mirvo::testing {

namespace {

using Clock = std::chrono::steady_clock;

// A name in `set` hides the inherited entry, and the new value is appended afterwards, so no name
// appears twice. A name in both `set` and `unset` ends up set.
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

// The result points into the buffers of `strings`, which must outlive it unchanged. The closing
// null is how the spawn call finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& env) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec drops the original pipe ends in the child, while the copies made by dup2 below
  // lack the flag and stay open as its descriptors 1 and 2.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> args = argv;
  std::vector<std::string> envs = build_environment(env);
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(envs);
  const int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, arg_ptrs.data(),
                             env_ptrs.data());
  // The parent must give up its own write ends next, or its reads would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // posix_spawn returns the error number rather than setting errno. Resetting the pid makes
  // wait(), terminate() and the destructor skip a child that never existed.
  if (rc != 0) {
    pid_ = -1;
    error_ = "spawning " + args[0] + ": " + std::strerror(rc);
    close_pipes();
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGTERM);
    if (!wait(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  close_pipes();
}

void ChildProcess::close_pipes() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  out_fd_ = err_fd_ = -1;
}

bool ChildProcess::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
  // A timeout or an interrupted poll still counts as open, so callers go on until their own
  // deadline.
  if (ready <= 0) return true;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    // A closed write end may raise POLLHUP without POLLIN; the read then returns 0 and the
    // descriptor is retired.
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

std::optional<std::string> ChildProcess::read_stdout_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto newline = out_.find('\n', out_consumed_);
    if (newline != std::string::npos) {
      std::string line = out_.substr(out_consumed_, newline - out_consumed_);
      out_consumed_ = newline + 1;
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // An unfinished last line is not returned: with "a\nb" the first call gives "a", the next
    // gives none, and "b" is found only through out().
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
      // The exit can be noticed while output is still in the pipes, so read to the end before
      // recording the status.
      while (pump(std::chrono::milliseconds(100))) {
      }
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exit_status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Pumping doubles as the pause between checks and keeps the child from blocking on a full
    // pipe.
    pump(std::chrono::milliseconds(20));
  }
}

void ChildProcess::terminate() {
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGTERM);
    wait(std::chrono::seconds(10));
  }
}

std::string platform_binary() { return MIRVO_PLATFORM_BINARY; }

PlatformProcess::PlatformProcess(const std::vector<std::string>& args)
    : process_([&] {
        std::vector<std::string> argv = {platform_binary(), "--port", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }()) {
  if (!process_.error().empty()) return;
  const auto line = process_.read_stdout_line(std::chrono::seconds(10));
  const std::string prefix = "listening on http://127.0.0.1:";
  // Searching from position 0 only accepts the prefix at the very start. On any early return port_
  // stays 0, which ok() reports as failure.
  if (!line || line->rfind(prefix, 0) != 0) return;
  port_ = std::stoi(line->substr(prefix.size()));
  base_url_ = "http://127.0.0.1:" + std::to_string(port_);
}

std::string PlatformProcess::failure() const {
  if (!process_.error().empty()) return process_.error();
  return "mirvo-platform did not report its port; stderr: " + process_.err();
}

}  // namespace mirvo::testing
