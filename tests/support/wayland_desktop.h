#pragma once
// A private headless Wayland desktop: sway with its headless backend and XWayland, in a
// runtime directory of its own. sway refuses to run as root, so a test running as root runs
// it as an unprivileged user made (or reused) for the purpose and connects to its socket;
// otherwise it runs as the test's own user. Only the compositor started here is ever stopped.
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace mirvo::testing {

struct WaylandDesktopOptions {
  int width = 1280;
  int height = 800;
  // The xkb layouts of keyboards sway configures ("br,us"); empty for its default.
  std::string layouts;
  std::vector<std::string> config;  // more lines of sway configuration
};

class WaylandDesktop {
 public:
  // Starts sway and waits until its socket answers and XWayland's display is known; sets
  // nothing in this process. None when it could not (`start_error()` says why).
  static std::optional<WaylandDesktop> start(const WaylandDesktopOptions& options = {});
  static const std::string& start_error();

  WaylandDesktop(WaylandDesktop&&) noexcept = default;
  WaylandDesktop& operator=(WaylandDesktop&&) = delete;
  ~WaylandDesktop();

  const std::string& runtime_dir() const { return runtime_; }
  // WAYLAND_DISPLAY for clients: the socket's full path, usable with any XDG_RUNTIME_DIR.
  const std::string& wayland_display() const { return socket_; }
  // XWayland's ":N"; the test's user may connect to it.
  const std::string& x_display() const { return x_display_; }
  // WAYLAND_DISPLAY, DISPLAY and, when this process has none, an XDG_RUNTIME_DIR of the test's
  // user for a client of this desktop.
  Environment client_environment() const;
  // The same variables set in this process.
  void export_environment() const;
  // Runs a sway command through its IPC socket; the exit status.
  int sway_command(const std::string& command) const;

 private:
  WaylandDesktop(TempDir dir, ChildProcess sway) : dir_(std::move(dir)), sway_(std::move(sway)) {}
  TempDir clients_dir_{"mirvo-wayland-clients"};  // XDG_RUNTIME_DIR of the test's clients
  TempDir dir_;  // removed after the compositor stopped (members go in reverse order)
  ChildProcess sway_;
  std::string runtime_;
  std::string socket_;
  std::string x_display_;
  std::string ipc_;
  std::vector<std::string> run_as_;  // the prefix that runs a command as the desktop's user
};

}  // namespace mirvo::testing
