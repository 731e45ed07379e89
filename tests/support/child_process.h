#pragma once
// A program run as a child of the test: its output captured (or dropped), its input a pipe
// when asked, and stopped when dropped. The one way tests start processes.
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

// Where a child's standard output or error goes.
enum class Output { capture, discard, inherit };

struct ChildOptions {
  Environment environment;
  bool input_pipe = false;  // send_line(); otherwise standard input is /dev/null
  Output out = Output::capture;
  Output err = Output::capture;
};

// A running child (found on PATH when the name has no slash). The destructor ends it
// (SIGTERM, then SIGKILL) if it still runs, and reaps it.
class ChildProcess {
 public:
  // An empty `error()` means it started.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ChildProcess(const std::vector<std::string>& argv, const Environment& environment);
  // With `piped`, standard input is a pipe and standard output is read as lines; otherwise
  // standard output is dropped. Standard error is the test's. None if it did not start.
  static std::optional<ChildProcess> spawn(const std::vector<std::string>& argv,
                                           bool piped = false);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // Writes `line` and a newline to its standard input.
  bool send_line(const std::string& line);
  // The next full line of standard output (without the newline), or none on timeout/EOF.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  std::optional<std::string> read_stdout_line(std::chrono::milliseconds timeout) {
    return read_line(timeout);
  }
  // Waits for the exit and drains both outputs; the exit status, or none on timeout
  // (-1 when it ended by a signal).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Sends SIGTERM and waits for the exit (SIGKILL after 5 s).
  void terminate();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what is available within `timeout`; false when both pipes are at EOF.
  bool pump(std::chrono::milliseconds timeout);
  void close_pipes();

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::size_t out_consumed_ = 0;  // bytes of out_ already returned as lines
  std::optional<int> exit_status_;
  std::string error_;
};

// Runs a command to its end with its output dropped: the exit status, -1 if it could not
// start, ended by a signal or ran longer than `limit`.
int run(const std::vector<std::string>& argv,
        std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace mirvo::testing
