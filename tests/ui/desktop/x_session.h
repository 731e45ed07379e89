#pragma once
// A private X server for one test process (support/desktop_servers.h), optionally with a
// compositing manager and a tray host. Only what it started is stopped.
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/desktop_servers.h"

namespace mirvo::ui::testing {

struct XSessionOptions {
  bool compositor = false;      // xcompmgr
  bool tray = false;            // trayer, an XEmbed system tray
  bool window_manager = false;  // openbox, with two desktops
  int width = 1280;
  int height = 800;
};

class XSession {
 public:
  XSession() = default;
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  ~XSession() { stop(); }

  // Starts the services; on failure returns false and `error` says why.
  bool start(const XSessionOptions& options, std::string& error);
  // Stops the clients, newest first, then the server.
  void stop();

  // Starts the tray host (trayer) now; false when it cannot be started.
  bool start_tray();

  // ":N"
  const std::string& display() const { return display_; }
  // Runs a command with DISPLAY set and returns its standard output (empty on failure).
  std::string run(const std::vector<std::string>& argv) const;

 private:
  std::optional<mirvo::testing::XServer> server_;
  std::vector<mirvo::testing::ChildProcess> clients_;
  std::string display_;
};

}  // namespace mirvo::ui::testing
