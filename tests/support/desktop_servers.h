#pragma once
// The servers of a private headless desktop: Xvfb on a display number it picks itself, and a
// PulseAudio server in its own runtime directory, optionally with a virtual microphone. Only
// processes started here are ever stopped.
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace mirvo::testing {

struct XServerOptions {
  int width = 1280;
  int height = 800;
  std::vector<std::string> extra;  // more Xvfb arguments, e.g. {"-extension", "XTEST"}
};

class XServer {
 public:
  // Starts Xvfb and waits until it accepts connections; sets nothing in this process.
  static std::optional<XServer> start(const XServerOptions& options = {});
  static std::optional<XServer> start(const std::vector<std::string>& extra) {
    return start(XServerOptions{1280, 800, extra});
  }
  // ":N"
  const std::string& display() const { return display_; }
  // A client of this display with its output dropped (a compositor, a tray host).
  ChildProcess client(const std::vector<std::string>& argv) const;
  // Runs a client to its end: its standard output, empty when it failed.
  std::string output_of(const std::vector<std::string>& argv) const;

 private:
  XServer(ChildProcess child, std::string display)
      : child_(std::move(child)), display_(std::move(display)) {}
  ChildProcess child_;
  std::string display_;
};

class SoundServer {
 public:
  // A PulseAudio server in a new runtime directory, and this process pointed at it; with
  // `microphone`, its default source is "vmic", fed by whatever plays to the default sink.
  static std::optional<SoundServer> start(bool microphone);
  // PULSE_SERVER and XDG_RUNTIME_DIR for clients of this server.
  void export_environment() const;

 private:
  SoundServer(TempDir dir, ChildProcess child) : dir_(std::move(dir)), child_(std::move(child)) {}
  TempDir dir_;  // removed after the server stopped (members go in reverse order)
  ChildProcess child_;
};

}  // namespace mirvo::testing
