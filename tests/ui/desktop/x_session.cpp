/*
 * Brings up a private X server with the helper programs a desktop test asks for, and takes them
 * down again. start launches the server first, because the clients need its display, then the
 * compositor, the window manager and the tray host; when one of them fails, it fills in error and
 * undoes the rest through stop. start_tray also works later on a running session, and run yields
 * an empty string when there is no server.
 */
#include "x_session.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
    // Copied before stop destroys the child that holds the message.
    error = clients_.back().error();
    stop();
    return false;
  };
  if (options.compositor && !add_client({"xcompmgr"})) return false;
  if (options.window_manager) {
    // Its standard error is kept: when it does not take over, the reason is in there.
    mirvo::testing::ChildOptions wm_options;
    wm_options.environment.set["DISPLAY"] = display_;
    wm_options.out = mirvo::testing::Output::discard;
    clients_.emplace_back(std::vector<std::string>{"openbox", "--sm-disable"}, wm_options);
    // A reference into the vector: it stays valid only while no client is added or removed, so the
    // error text below is built before stop.
    mirvo::testing::ChildProcess& wm = clients_.back();
    if (!wm.error().empty()) {
      error = wm.error();
      stop();
      return false;
    }
    // Clients started before the window manager has taken over are mapped unmanaged; the
    // work area is published once openbox has finished starting.
    std::optional<int> wm_exit;
    std::string root;
    const bool managing = mirvo::testing::wait_until(
        [&] {
          root = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK", "_NET_WORKAREA"});
          if (root.find("window id") != std::string::npos &&
              root.find("_NET_WORKAREA(CARDINAL) =") != std::string::npos) {
            return true;
          }
          // A zero timeout only polls. An exit also ends the wait, so `managing` can be true for a
          // dead openbox; the check below therefore looks at wm_exit too.
          wm_exit = wm.wait(std::chrono::milliseconds(0));
          return wm_exit.has_value();
        },
        std::chrono::seconds(20),
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    if (!managing || wm_exit) {
      error =
          "openbox did not take over the display " + display_ +
          (wm_exit ? " (it exited with status " + std::to_string(*wm_exit) + ")" : " within 20 s") +
          "; root window: [" + root + "]; openbox said: [" + wm.err() + "]";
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
  // Destroyed after the clients, which are connected to it.
  server_.reset();
}

}  // namespace mirvo::ui::testing
