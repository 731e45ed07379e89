#pragma once
// A private headless desktop for the tests of this folder: an Xvfb server and a PulseAudio
// server with a virtual microphone, each on its own display number and runtime directory.
// Only processes started here are ever stopped.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace mirvo::testing {

// A child process, stopped (SIGTERM, then SIGKILL) when dropped.
class Child {
 public:
  // Runs argv with stdin/stdout as pipes when `piped`.
  static std::optional<Child> spawn(const std::vector<std::string>& argv, bool piped = false);
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  // Writes a line to its stdin.
  bool send_line(const std::string& line);
  // Reads one line of its stdout, or none after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  int pid() const { return pid_; }
  // Waits for the exit status, up to `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  Child() = default;
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Runs a command and returns its exit status (-1 if it could not run).
int run(const std::vector<std::string>& argv);

class XServer {
 public:
  // Starts Xvfb with the extra arguments (e.g. {"-extension", "XTEST"}); sets nothing.
  static std::optional<XServer> start(const std::vector<std::string>& extra = {});
  const std::string& display() const { return display_; }

 private:
  XServer(Child child, std::string display) : child_(std::move(child)), display_(std::move(display)) {}
  Child child_;
  std::string display_;
};

class SoundServer {
 public:
  // A PulseAudio server in a new runtime directory; with `microphone`, its default source is
  // "vmic", fed by whatever is played to the default sink.
  static std::optional<SoundServer> start(bool microphone);
  // PULSE_SERVER and XDG_RUNTIME_DIR for clients of this server.
  void export_environment() const;

 private:
  // Removed after the server stopped (members go in reverse order).
  struct TempDir {
    std::string path;
    explicit TempDir(std::string p) : path(std::move(p)) {}
    TempDir(TempDir&& other) noexcept : path(std::move(other.path)) { other.path.clear(); }
    ~TempDir();
  };
  SoundServer(std::string dir, Child child) : dir_(std::move(dir)), child_(std::move(child)) {}
  TempDir dir_;
  Child child_;
};

}  // namespace mirvo::testing
