/*
 * Runs a dbus-daemon of its own for a test. The configuration goes into a fresh directory, the
 * daemon starts on it in the foreground, and its address is read from standard output. A failed
 * step returns nullopt, and the locals' destructors then clean up.
 */
#include "private_bus.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

namespace mirvo::testing {

std::optional<PrivateBus> PrivateBus::start(bool other_users_may_connect) {
  TempDir dir("mirvo-bus");
  // Works with the user rule below: the mode lets other users reach the socket, the rule lets the
  // daemon accept them.
  if (other_users_may_connect) ::chmod(dir.path().c_str(), 0755);
  const auto config = dir / "bus.conf";
  {
    // The inner scope closes the stream, so the whole file is on disk before the daemon reads it.
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir="
        << dir.path().string()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
        << (other_users_may_connect ? "    <allow user=\"*\"/>\n" : "")
        << "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
  }
  ChildOptions options;
  options.err = Output::discard;
  ChildProcess daemon(
      {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
      options);
  if (!daemon.error().empty()) return std::nullopt;
  // The address is printed once the daemon listens.
  auto address = daemon.read_line(std::chrono::seconds(20));
  if (!address || address->empty()) return std::nullopt;
  return PrivateBus(std::move(dir), std::move(daemon), *address);
}

}  // namespace mirvo::testing
