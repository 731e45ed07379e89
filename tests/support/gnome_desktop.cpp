/*
 * Brings up a headless GNOME desktop step by step: an optional system bus and locale service, then
 * mutter, the GNOME portal back end and the portal, each awaited by its bus name before the next
 * is launched. The UserSession runs them and keeps their logs. A failing step stores its reason
 * for start_error and returns none, and the half-built desktop stops what was launched as it goes
 * out of scope. With x11 set, mutter's log and the runtime directory give the display numbers and
 * authority file that user_command passes on.
 */
#include "support/gnome_desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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

// One string for the whole process: a failed start replaces it and a successful one leaves it, so
// it means something only right after start returned none.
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
  // The desktop owns the session from here, so each early return below also ends the processes
  // launched so far.
  GnomeDesktop desktop(std::move(*session));
  UserSession& user = desktop.session_;
  const std::string& runtime = user.runtime_dir();

  // GNOME's portal back ends only (see the header).
  const std::string portals = runtime + "/portals";
  std::error_code ec;
  fs::create_directory(portals, ec);
  for (const char* name : {"gnome.portal", "gtk.portal"}) {
    // Once a step has failed the copies are skipped, as a later success would clear ec and hide
    // the error.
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
    // Only mutter is given this bus; the portal and its back end are launched without it.
    compositor_environment.push_back(system_bus);
  }
  // mutter registers its remote desktop interface last of those the portal needs.
  std::vector<std::string> compositor = {
      *mutter, "--headless",        "--wayland", "--wayland-display",
      kSocket, "--virtual-monitor", "1280x800"};
  if (!options.x11) compositor.emplace_back("--no-x11");
  if (!user.launch("mutter", compositor_environment, compositor) ||
      !user.wait_for_name("org.gnome.Mutter.RemoteDesktop")) {
    return failed("mutter did not start: " + desktop.logs());
  }
  // Has to come after mutter's launch, since the display numbers are read from its log.
  if (options.x11 && !desktop.find_xwayland()) {
    return failed("mutter started no XWayland: " + desktop.logs());
  }
  // The back end owns its name before the portal starts, so the portal finds it already on the
  // bus.
  if (!user.launch("portal-gnome", {}, {*backend}) ||
      !user.wait_for_name("org.freedesktop.impl.portal.desktop.gnome")) {
    return failed("GNOME's portal back end did not start: " + desktop.logs());
  }
  // This directory holds just the two copied files, which is what hides other desktops' back ends
  // from the portal.
  if (!user.launch("portal", {"XDG_DESKTOP_PORTAL_DIR=" + portals}, {*portal, "--verbose"}) ||
      !user.wait_for_name("org.freedesktop.portal.Desktop")) {
    return failed("the desktop portal did not start: " + desktop.logs());
  }
  return desktop;
}

// Polls mutter's log for the line below. With that line, atoi stops at the comma and at the space,
// giving public display 1 and managed display 0.
bool GnomeDesktop::find_xwayland() {
  // "Using public X11 display :1, (using :0 for managed services)"
  constexpr const char* kPublic = "Using public X11 display :";
  constexpr const char* kManaged = "(using :";
  int public_number = -1;
  int managed_number = -1;
  const bool announced = wait_until(
      [&] {
        const std::string log = session_.log("mutter");
        const auto at = log.find(kPublic);
        if (at == std::string::npos) return false;
        // Searched from the first match on, so both numbers come from the same announcement; a
        // line still half written just means another poll.
        const auto managed = log.find(kManaged, at);
        if (managed == std::string::npos) return false;
        public_number = std::atoi(log.c_str() + at + std::strlen(kPublic));
        managed_number = std::atoi(log.c_str() + managed + std::strlen(kManaged));
        return true;
      },
      30s);
  if (!announced) return false;
  // Both displays are noted before the authority file is looked for, so their files are cleaned up
  // even if the rest fails.
  x_files_.add(public_number, session_.user().uid);
  x_files_.add(managed_number, session_.user().uid);
  std::string authority;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(session_.runtime_dir(), ec)) {
    // The name ends in a part that varies, so only its start is compared. An unreadable directory
    // leaves authority empty and ends as a failure.
    if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) {
      authority = entry.path().string();
    }
  }
  if (authority.empty()) return false;
  x11_environment_ = {"DISPLAY=:" + std::to_string(public_number), "XAUTHORITY=" + authority};
  return true;
}

// The source must be left without paths, or its destructor would unlink the files of a display
// that is still running.
GnomeDesktop::StaleXFiles::StaleXFiles(StaleXFiles&& other) noexcept
    : paths_(std::exchange(other.paths_, {})), owner_(other.owner_) {}

// Display 1 gives /tmp/.X11-unix/X1 and /tmp/.X1-lock. There is one owner for all paths, so each
// call has to pass the same user.
void GnomeDesktop::StaleXFiles::add(int display_number, uid_t owner) {
  owner_ = owner;
  const std::string n = std::to_string(display_number);
  paths_.push_back("/tmp/.X11-unix/X" + n);
  paths_.push_back("/tmp/.X" + n + "-lock");
}

GnomeDesktop::StaleXFiles::~StaleXFiles() {
  for (const std::string& path : paths_) {
    struct stat st {};
    // lstat looks at the entry itself, not at a link's target. The owner check spares files of
    // another user's X server that took the same number.
    if (::lstat(path.c_str(), &st) == 0 && st.st_uid == owner_) ::unlink(path.c_str());
  }
}

std::vector<std::string> GnomeDesktop::user_command(const std::vector<std::string>& argv) const {
  // These NAME=value items land behind the session's own in the env command line, ahead of the
  // program; without XWayland there are none.
  std::vector<std::string> with_display = x11_environment_;
  with_display.insert(with_display.end(), argv.begin(), argv.end());
  return session_.command(with_display);
}

Environment GnomeDesktop::client_environment() const { return session_.wayland_client(kSocket); }

std::string GnomeDesktop::log(const std::string& name) const { return session_.log(name); }

std::string GnomeDesktop::logs() const {
  return session_.logs({"bus", "system-bus", "localed", "mutter", "portal-gnome", "portal"});
}

}  // namespace mirvo::testing
