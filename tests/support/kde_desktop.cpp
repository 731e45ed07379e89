#include "support/kde_desktop.h"

#include <fcntl.h>
#include <sys/file.h>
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

constexpr const char* kSocket = "wayland-kw";

std::string& last_error() {
  static std::string error;
  return error;
}

std::optional<KdeDesktop> failed(const std::string& why) {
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

const std::string& KdeDesktop::start_error() { return last_error(); }

std::optional<KdeDesktop> KdeDesktop::start(const KdeDesktopOptions& options) {
  const auto kwin = first_existing({"/usr/bin/kwin_wayland"});
  const auto backend = first_existing({"/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde",
                                       "/usr/libexec/xdg-desktop-portal-kde"});
  const auto portal = first_existing({"/usr/libexec/xdg-desktop-portal"});
  if (!kwin || !backend || !portal) {
    return failed(
        "KWin or the desktop portal is not installed (kwin-wayland, "
        "xdg-desktop-portal, xdg-desktop-portal-kde)");
  }
  auto user = desktop_user("mirvo-kde");
  if (!user) return failed("could not make the user mirvo-kde");

  // Another run's desktop on this machine runs as the same user: wait for it to end.
  UniqueFd lock(::open("/tmp/mirvo-kde-desktop.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return failed("could not open the lock of the KDE desktops");
  if (!wait_until([&] { return ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0; }, 150s)) {
    return failed("another KDE desktop of the tests kept running on this machine");
  }

  TempDir dir("mirvo-kde");
  if (dir.path().empty()) return failed("could not make a runtime directory");
  KdeDesktop desktop(std::move(*user), std::move(dir));
  desktop.machine_lock_ = std::move(lock);
  desktop.stop_user_processes();  // left by a test that was killed
  desktop.runtime_ = desktop.dir_.path().string();
  const std::string& runtime = desktop.runtime_;
  const uid_t uid = desktop.user_.uid;
  const gid_t gid = desktop.user_.gid;
  if (::chown(runtime.c_str(), uid, gid) != 0 || ::chmod(runtime.c_str(), 0700) != 0) {
    return failed("could not hand the runtime directory to the desktop's user");
  }
  ::chmod(desktop.clients_dir_.path().c_str(), 0700);

  // The keyboard settings KWin reads at its start, in the user's configuration.
  if (!options.keyboard_layout.empty()) {
    const std::string config = runtime + "/.config";
    const std::string kxkbrc = config + "/kxkbrc";
    std::error_code made;
    fs::create_directory(config, made);
    std::ofstream out(kxkbrc);
    out << "[Layout]\nUse=true\nModel=pc105\nLayoutList=" << options.keyboard_layout
        << "\nVariantList=\n";
    out.close();
    if (made || !out || ::chown(config.c_str(), uid, gid) != 0 ||
        ::chown(kxkbrc.c_str(), uid, gid) != 0) {
      return failed("could not write the keyboard settings " + kxkbrc);
    }
  }

  // The .desktop file KWin looks up, by the client's executable, before it offers the key
  // states; KDE's service cache is built from it before KWin starts.
  if (!options.keystate_client.empty()) {
    std::string dir = runtime;
    for (const char* part : {"/.local", "/share", "/applications"}) {
      dir += part;
      std::error_code made;
      fs::create_directory(dir, made);
      if (made || ::chown(dir.c_str(), uid, gid) != 0) {
        return failed("could not make the applications directory " + dir);
      }
    }
    const std::string file = dir + "/mirvo-keystate-client.desktop";
    std::ofstream out(file);
    out << "[Desktop Entry]\nType=Application\nName=Key state client\nNoDisplay=true\nExec="
        << options.keystate_client << "\nX-KDE-Wayland-Interfaces=org_kde_kwin_keystate\n";
    out.close();
    if (!out || ::chown(file.c_str(), uid, gid) != 0) {
      return failed("could not write " + file);
    }
  }

  // KWin's program carries file capabilities, which a user cannot execute here; a plain copy
  // carries none.
  const std::string kwin_copy = runtime + "/kwin_wayland";
  std::error_code ec;
  fs::copy_file(*kwin, kwin_copy, ec);
  if (ec || ::chown(kwin_copy.c_str(), uid, gid) != 0 || ::chmod(kwin_copy.c_str(), 0755) != 0) {
    return failed("could not copy " + *kwin + ": " + ec.message());
  }

  // Each program's output goes to a file of its own: a pipe nobody reads would stop it.
  auto launch = [&desktop, &runtime](const std::string& name, const std::string& qt_platform,
                                     const std::vector<std::string>& argv) {
    std::string line = "exec";
    for (const auto& arg : argv) line += " '" + arg + "'";
    line += " >" + runtime + "/" + name + ".log 2>&1";
    std::vector<std::string> command = {"QT_QPA_PLATFORM=" + qt_platform, "sh", "-c", line};
    ChildOptions options;
    options.out = Output::discard;
    options.err = Output::discard;
    desktop.processes_.emplace_back(desktop.user_command(command), options);
    return desktop.processes_.back().error().empty();
  };
  // Whether `name` has an owner on the desktop's bus (asking does not start it).
  auto owned = [&desktop](const std::string& name) {
    ChildOptions quiet;
    quiet.out = Output::discard;
    quiet.err = Output::discard;
    ChildProcess ask(desktop.user_command({"dbus-send", "--session", "--print-reply",
                                           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus.GetNameOwner", "string:" + name}),
                     quiet);
    return ask.wait(10s) == 0;
  };
  auto wait_for_name = [&](const std::string& name, std::size_t process) {
    return wait_until(
               [&] { return desktop.processes_[process].wait(0ms).has_value() || owned(name); },
               30s) &&
           !desktop.processes_[process].wait(0ms).has_value();
  };

  if (!launch("bus", "offscreen",
              {"dbus-daemon", "--session", "--address=unix:path=" + runtime + "/bus", "--nofork",
               "--nopidfile"}) ||
      !wait_for_name("org.freedesktop.DBus", 0)) {
    return failed("the session bus did not start: " + desktop.logs());
  }
  if (!options.keystate_client.empty()) {
    ChildOptions quiet;
    quiet.out = Output::discard;
    quiet.err = Output::discard;
    ChildProcess sycoca(desktop.user_command({"kbuildsycoca5", "--noincremental"}), quiet);
    if (sycoca.wait(60s) != 0) return failed("kbuildsycoca5 failed: " + desktop.logs());
  }
  if (!launch("kwin", "offscreen",
              {kwin_copy, "--virtual", "--no-lockscreen", "--socket", kSocket}) ||
      !wait_for_name("org.kde.kglobalaccel", 1)) {
    return failed("KWin did not start: " + desktop.logs());
  }
  if (!launch("portal-kde", "wayland", {*backend}) ||
      !wait_for_name("org.freedesktop.impl.portal.desktop.kde", 2)) {
    return failed("KDE's portal back end did not start: " + desktop.logs());
  }
  if (!launch("portal", "offscreen", {*portal}) ||
      !wait_for_name("org.freedesktop.portal.Desktop", 3)) {
    return failed("the desktop portal did not start: " + desktop.logs());
  }
  return desktop;
}

KdeDesktop::KdeDesktop(KdeDesktop&& other) noexcept
    : machine_lock_(std::move(other.machine_lock_)),
      user_(std::move(other.user_)),
      clients_dir_(std::move(other.clients_dir_)),
      dir_(std::move(other.dir_)),
      runtime_(std::move(other.runtime_)),
      processes_(std::move(other.processes_)),
      active_(std::exchange(other.active_, false)) {}

KdeDesktop::~KdeDesktop() {
  if (!active_) return;
  // The portal first, the bus last.
  while (!processes_.empty()) processes_.pop_back();
  stop_user_processes();
}

void KdeDesktop::stop_user_processes() const {
  // Only a user of the desktop's own: never the test's.
  if (user_.run_as.empty()) return;
  run({"pkill", "-KILL", "-u", user_.name}, 10s);
  wait_until([&] { return run({"pgrep", "-u", user_.name}, 10s) != 0; }, 10s);
}

std::vector<std::string> KdeDesktop::user_command(const std::vector<std::string>& argv) const {
  std::vector<std::string> command = user_.run_as;
  command.insert(
      command.end(),
      {"env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + runtime_,
       "XDG_RUNTIME_DIR=" + runtime_, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime_ + "/bus",
       "XDG_CURRENT_DESKTOP=KDE", std::string("WAYLAND_DISPLAY=") + kSocket});
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

Environment KdeDesktop::client_environment() const {
  Environment env;
  env.set["WAYLAND_DISPLAY"] = runtime_ + "/" + kSocket;
  env.set["XDG_RUNTIME_DIR"] = clients_dir_.path().string();
  return env;
}

std::string KdeDesktop::logs() const {
  std::string text;
  for (const char* name : {"bus", "kwin", "portal-kde", "portal"}) {
    const std::string log = read_file(runtime_ + "/" + name + ".log");
    if (!log.empty()) text += std::string("\n--- ") + name + ":\n" + log;
  }
  return text.empty() ? "(nothing logged)" : text;
}

}  // namespace mirvo::testing
