#include "x_session.h"

#include "support/wait_until.h"

namespace mirvo::ui::testing {

std::string XSession::run(const std::vector<std::string>& argv) const {
  return server_ ? server_->output_of(argv) : std::string();
}

bool XSession::start(const XSessionOptions& options, std::string& error) {
  auto started = mirvo::testing::XServer::start({options.width, options.height, {}});
  if (!started) {
    error = "Xvfb did not start or did not report a display";
    return false;
  }
  server_.emplace(std::move(*started));
  display_ = server_->display();
  const auto add_client = [&](const std::vector<std::string>& argv) {
    clients_.push_back(server_->client(argv));
    if (clients_.back().error().empty()) return true;
    error = clients_.back().error();
    stop();
    return false;
  };
  if (options.compositor && !add_client({"xcompmgr"})) return false;
  if (options.window_manager) {
    if (!add_client({"openbox", "--sm-disable"})) return false;
    // Clients started before the window manager has taken over are mapped unmanaged; the
    // work area is published once openbox has finished starting.
    const bool managing = mirvo::testing::wait_until(
        [this] {
          const std::string root =
              run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK", "_NET_WORKAREA"});
          return root.find("window id") != std::string::npos &&
                 root.find("_NET_WORKAREA(CARDINAL) =") != std::string::npos;
        },
        std::chrono::seconds(20),
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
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
  if (!server_) return false;
  clients_.push_back(server_->client(
      {"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "200",
       "--height", "32", "--SetDockType", "true", "--tint", "0x303030", "--transparent", "false"}));
  return clients_.back().error().empty();
}

void XSession::stop() {
  while (!clients_.empty()) clients_.pop_back();
  server_.reset();
}

}  // namespace mirvo::ui::testing
