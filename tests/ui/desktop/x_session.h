#pragma once
// A private X server for one test process: Xvfb on a display number it picks itself,
// optionally a compositing manager and a tray host. Only what it started is stopped.
#include <sys/types.h>

#include <string>
#include <vector>

namespace mirvo::ui::testing {

struct XSessionOptions {
  bool compositor = false;  // xcompmgr
  bool tray = false;        // trayer, an XEmbed system tray
  bool window_manager = false;  // openbox, with two desktops
  int width = 1280;
  int height = 800;
};

class XSession {
 public:
  XSession() = default;
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  ~XSession();

  // Starts the services; on failure returns false and `error` says why.
  bool start(const XSessionOptions& options, std::string& error);
  void stop();

  // Starts the tray host (trayer) now; false when it cannot be started.
  bool start_tray();

  // ":N"
  const std::string& display() const { return display_; }
  // Runs a command with DISPLAY set and returns its standard output (empty on failure).
  std::string run(const std::vector<std::string>& argv) const;

 private:
  pid_t spawn(const std::vector<std::string>& argv, int keep_fd = -1);

  std::string display_;
  std::vector<pid_t> children_;
};

}  // namespace mirvo::ui::testing
