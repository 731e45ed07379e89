/*
 * Launches the platform on a port the system picks (port 0) and learns the number from its first
 * output line.
 */
#include "support/platform_process.h"

namespace mirvo::testing {

std::string platform_binary() { return MIRVO_PLATFORM_BINARY; }

PlatformProcess::PlatformProcess(const std::vector<std::string>& args)
    : process_([&] {
        std::vector<std::string> argv = {platform_binary(), "--port", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }()) {
  // Both early returns leave port_ at 0, which makes ok() false.
  if (!process_.error().empty()) return;
  const auto line = process_.read_line(std::chrono::seconds(20));
  const std::string prefix = "listening on http://127.0.0.1:";
  if (!line || line->rfind(prefix, 0) != 0) return;
  port_ = std::stoi(line->substr(prefix.size()));
  base_url_ = "http://127.0.0.1:" + std::to_string(port_);
}

std::string PlatformProcess::failure() const {
  if (!process_.error().empty()) return process_.error();
  return "mirvo-platform did not report its port; stderr: " + process_.err();
}

}  // namespace mirvo::testing
