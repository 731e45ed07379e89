#include "support/gnome_desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "support/wait_until.h"

namespace mirvo::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSocket = "wayland-gn";
constexpr const char* kPortals = "/usr/share/xdg-desktop-portal/portals";

std::string& last_error() {
  static std::string error;
  return error;
}

std::optional<GnomeDesktop> failed(const std::string& why) {
  last_error() = why;
  return std::nullopt;
}

}  // namespace

const std::string& GnomeDesktop::start_error() { return last_error(); }

std::optional<GnomeDesktop> GnomeDesktop::start(const GnomeDesktopOptions& options) {
  const auto mutter = first_program({"/usr/bin/mutter"});
  const auto backend = first_program({"/usr/libexec/xdg-desktop-portal-gnome"});
  const auto portal = first_program({"/usr/libexec/xdg-desktop-portal"});
  if (!mutter || !backend || !portal) {
    return failed(
        "mutter or the desktop portal is not installed (mutter, xdg-desktop-portal, "
        "xdg-desktop-portal-gnome)");
  }
  std::string error;
  auto session = UserSession::start("mirvo-gnome",
                                    {"XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_TYPE=wayland",
                                     std::string("WAYLAND_DISPLAY=") + kSocket},
                                    error);
  if (!session) return failed(error);
  GnomeDesktop desktop(std::move(*session));
  UserSession& user = desktop.session_;
  const std::string& runtime = user.runtime_dir();

  // GNOME's portal back ends only (see the header).
  const std::string portals = runtime + "/portals";
  std::error_code ec;
  fs::create_directory(portals, ec);
  for (const char* name : {"gnome.portal", "gtk.portal"}) {
    if (!ec) fs::copy_file(fs::path(kPortals) / name, fs::path(portals) / name, ec);
  }
  if (ec) return failed("could not list GNOME's portal back ends: " + ec.message());

  const std::string system_bus = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + runtime + "/system_bus";
  std::vector<std::string> compositor_environment;
  if (!options.keyboard_layout.empty()) {
    // A system bus of the desktop's own (with a session bus's rules: its user only).
    if (!user.launch("system-bus", {},
                     {"dbus-daemon", "--session", "--address=unix:path=" + runtime + "/system_bus",
                      "--nofork", "--nopidfile"}) ||
        !user.wait_for_name("org.freedesktop.DBus", {system_bus}, true)) {
      return failed("the system bus did not start: " + desktop.logs());
    }
    if (!user.launch("localed", {system_bus}, {MIRVO_GNOME_LOCALED, options.keyboard_layout}) ||
        !user.wait_for_name("org.freedesktop.locale1", {system_bus}, true)) {
      return failed("the locale service did not start: " + desktop.logs());
    }
    compositor_environment.push_back(system_bus);
  }
  // mutter registers its remote desktop interface last of those the portal needs.
  if (!user.launch("mutter", compositor_environment,
                   {*mutter, "--headless", "--wayland", "--no-x11", "--wayland-display", kSocket,
                    "--virtual-monitor", "1280x800"}) ||
      !user.wait_for_name("org.gnome.Mutter.RemoteDesktop")) {
    return failed("mutter did not start: " + desktop.logs());
  }
  if (!user.launch("portal-gnome", {}, {*backend}) ||
      !user.wait_for_name("org.freedesktop.impl.portal.desktop.gnome")) {
    return failed("GNOME's portal back end did not start: " + desktop.logs());
  }
  if (!user.launch("portal", {"XDG_DESKTOP_PORTAL_DIR=" + portals}, {*portal, "--verbose"}) ||
      !user.wait_for_name("org.freedesktop.portal.Desktop")) {
    return failed("the desktop portal did not start: " + desktop.logs());
  }
  return desktop;
}

std::vector<std::string> GnomeDesktop::user_command(const std::vector<std::string>& argv) const {
  return session_.command(argv);
}

Environment GnomeDesktop::client_environment() const { return session_.wayland_client(kSocket); }

std::string GnomeDesktop::log(const std::string& name) const { return session_.log(name); }

std::string GnomeDesktop::logs() const {
  return session_.logs({"bus", "system-bus", "localed", "mutter", "portal-gnome", "portal"});
}

}  // namespace mirvo::testing
