#pragma once
// Test helpers: run a program as a child with its output captured, and run the
// mirvo-platform stand-in on a free loopback port.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirvo::testing {

struct Environment {
  std::map<std::string, std::string> set;  // added or replaced
  std::vector<std::string> unset;          // removed from the inherited environment
};

// A running child; the destructor ends it (SIGTERM, then SIGKILL) if it still runs.
class ChildProcess {
 public:
  // An empty `error()` means it started.
  ChildProcess(const std::vector<std::string>& argv, const Environment& env = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // The next full line of standard output (without the newline), or none on timeout/EOF.
  std::optional<std::string> read_stdout_line(std::chrono::milliseconds timeout);
  // Waits for the exit and drains both outputs; the exit status, or none on timeout
  // (-1 when it ended by a signal).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Sends SIGTERM and waits for the exit.
  void terminate();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what is available within `timeout`; false when both pipes are at EOF.
  bool pump(std::chrono::milliseconds timeout);
  void close_pipes();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::size_t out_consumed_ = 0;  // bytes of out_ already returned as lines
  std::optional<int> exit_status_;
  std::string error_;
};

// mirvo-platform on 127.0.0.1, any free port, with `args` added.
class PlatformProcess {
 public:
  explicit PlatformProcess(const std::vector<std::string>& args = {});
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& base_url() const { return base_url_; }
  // What went wrong when !ok(): the start error or the child's standard error.
  std::string failure() const;
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
  int port_ = 0;
  std::string base_url_;
};

// The program built by this tree.
std::string platform_binary();

}  // namespace mirvo::testing
