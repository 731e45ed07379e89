#include "x_session.h"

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
  if (options.tray && !add_client({"trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                                   "pixel", "--width", "200", "--height", "32", "--SetDockType",
                                   "true", "--tint", "0x303030", "--transparent", "false"})) {
    return false;
  }
  // The tests wait for the compositor and tray selections themselves, through Qt.
  return true;
}

void XSession::stop() {
  while (!clients_.empty()) clients_.pop_back();
  server_.reset();
}

}  // namespace mirvo::ui::testing
