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

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first of `candidates` that exists.
std::optional<std::string> first_existing(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates) {
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

}  // namespace

const std::string& GnomeDesktop::start_error() { return last_error(); }

std::optional<GnomeDesktop> GnomeDesktop::start(const GnomeDesktopOptions& options) {
  const auto mutter = first_existing({"/usr/bin/mutter"});
  const auto backend = first_existing({"/usr/libexec/xdg-desktop-portal-gnome"});
  const auto portal = first_existing({"/usr/libexec/xdg-desktop-portal"});
  if (!mutter || !backend || !portal) {
    return failed(
        "mutter or the desktop portal is not installed (mutter, xdg-desktop-portal, "
        "xdg-desktop-portal-gnome)");
  }
  auto user = desktop_user("mirvo-gnome");
  if (!user) return failed("could not make the user mirvo-gnome");

  TempDir dir("mirvo-gnome");
  if (dir.path().empty()) return failed("could not make a runtime directory");
  GnomeDesktop desktop(std::move(*user), std::move(dir));
  desktop.stop_user_processes();  // left by a test that was killed
  desktop.runtime_ = desktop.dir_.path().string();
  const std::string& runtime = desktop.runtime_;
  if (::chown(runtime.c_str(), desktop.user_.uid, desktop.user_.gid) != 0 ||
      ::chmod(runtime.c_str(), 0700) != 0) {
    return failed("could not hand the runtime directory to the desktop's user");
  }
  ::chmod(desktop.clients_dir_.path().c_str(), 0700);

  // GNOME's portal back ends only (see the header).
  const std::string portals = runtime + "/portals";
  std::error_code ec;
  fs::create_directory(portals, ec);
  for (const char* name : {"gnome.portal", "gtk.portal"}) {
    if (!ec) fs::copy_file(fs::path(kPortals) / name, fs::path(portals) / name, ec);
  }
  if (ec) return failed("could not list GNOME's portal back ends: " + ec.message());

  // Each program's output goes to a file of its own: a pipe nobody reads would stop it.
  auto launch = [&desktop, &runtime](const std::string& name,
                                     const std::vector<std::string>& environment,
                                     const std::vector<std::string>& argv) {
    std::string line = "exec";
    for (const auto& arg : argv) line += " '" + arg + "'";
    line += " >" + runtime + "/" + name + ".log 2>&1";
    std::vector<std::string> command = environment;
    command.insert(command.end(), {"sh", "-c", line});
    ChildOptions options;
    options.out = Output::discard;
    options.err = Output::discard;
    desktop.processes_.emplace_back(desktop.user_command(command), options);
    return desktop.processes_.back().error().empty();
  };
  // Whether `name` has an owner on the desktop's bus, or its system bus (asking does not
  // start it).
  const std::string system_bus = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + runtime + "/system_bus";
  auto owned = [&](const std::string& name, bool system) {
    ChildOptions quiet;
    quiet.out = Output::discard;
    quiet.err = Output::discard;
    ChildProcess ask(desktop.user_command({system_bus, "dbus-send",
                                           system ? "--system" : "--session", "--print-reply",
                                           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus.GetNameOwner", "string:" + name}),
                     quiet);
    return ask.wait(10s) == 0;
  };
  // The last process launched, until it owns `name`.
  auto wait_for_name = [&](const std::string& name, bool system = false) {
    ChildProcess& process = desktop.processes_.back();
    return wait_until([&] { return process.wait(0ms).has_value() || owned(name, system); }, 30s) &&
           !process.wait(0ms).has_value();
  };

  if (!launch("bus", {},
              {"dbus-daemon", "--session", "--address=unix:path=" + runtime + "/bus", "--nofork",
               "--nopidfile"}) ||
      !wait_for_name("org.freedesktop.DBus")) {
    return failed("the session bus did not start: " + desktop.logs());
  }
  std::vector<std::string> compositor_environment;
  if (!options.keyboard_layout.empty()) {
    // A system bus of the desktop's own (with a session bus's rules: its user only).
    if (!launch("system-bus", {},
                {"dbus-daemon", "--session", "--address=unix:path=" + runtime + "/system_bus",
                 "--nofork", "--nopidfile"}) ||
        !wait_for_name("org.freedesktop.DBus", true)) {
      return failed("the system bus did not start: " + desktop.logs());
    }
    if (!launch("localed", {system_bus}, {MIRVO_GNOME_LOCALED, options.keyboard_layout}) ||
        !wait_for_name("org.freedesktop.locale1", true)) {
      return failed("the locale service did not start: " + desktop.logs());
    }
    compositor_environment.push_back(system_bus);
  }
  // mutter registers its remote desktop interface last of those the portal needs.
  if (!launch("mutter", compositor_environment,
              {*mutter, "--headless", "--wayland", "--no-x11", "--wayland-display", kSocket,
               "--virtual-monitor", "1280x800"}) ||
      !wait_for_name("org.gnome.Mutter.RemoteDesktop")) {
    return failed("mutter did not start: " + desktop.logs());
  }
  if (!launch("portal-gnome", {}, {*backend}) ||
      !wait_for_name("org.freedesktop.impl.portal.desktop.gnome")) {
    return failed("GNOME's portal back end did not start: " + desktop.logs());
  }
  if (!launch("portal", {"XDG_DESKTOP_PORTAL_DIR=" + portals}, {*portal, "--verbose"}) ||
      !wait_for_name("org.freedesktop.portal.Desktop")) {
    return failed("the desktop portal did not start: " + desktop.logs());
  }
  return desktop;
}

GnomeDesktop::GnomeDesktop(GnomeDesktop&& other) noexcept
    : user_(std::move(other.user_)),
      clients_dir_(std::move(other.clients_dir_)),
      dir_(std::move(other.dir_)),
      runtime_(std::move(other.runtime_)),
      processes_(std::move(other.processes_)),
      active_(std::exchange(other.active_, false)) {}

GnomeDesktop::~GnomeDesktop() {
  if (!active_) return;
  // The portal first, the bus last.
  while (!processes_.empty()) processes_.pop_back();
  stop_user_processes();
}

void GnomeDesktop::stop_user_processes() const {
  // Only a user of the desktop's own: never the test's.
  if (user_.run_as.empty()) return;
  run({"pkill", "-KILL", "-u", user_.name}, 10s);
  wait_until([&] { return run({"pgrep", "-u", user_.name}, 10s) != 0; }, 10s);
}

std::vector<std::string> GnomeDesktop::user_command(const std::vector<std::string>& argv) const {
  std::vector<std::string> command = user_.run_as;
  command.insert(command.end(), {"env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin",
                                 "HOME=" + runtime_, "XDG_RUNTIME_DIR=" + runtime_,
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime_ + "/bus",
                                 "XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_TYPE=wayland",
                                 std::string("WAYLAND_DISPLAY=") + kSocket});
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

Environment GnomeDesktop::client_environment() const {
  Environment env;
  env.set["WAYLAND_DISPLAY"] = runtime_ + "/" + kSocket;
  env.set["XDG_RUNTIME_DIR"] = clients_dir_.path().string();
  return env;
}

std::string GnomeDesktop::log(const std::string& name) const {
  return read_file(runtime_ + "/" + name + ".log");
}

std::string GnomeDesktop::logs() const {
  std::string text;
  for (const char* name : {"bus", "system-bus", "localed", "mutter", "portal-gnome", "portal"}) {
    const std::string log = this->log(name);
    if (!log.empty()) text += std::string("\n--- ") + name + ":\n" + log;
  }
  return text.empty() ? "(nothing logged)" : text;
}

}  // namespace mirvo::testing
