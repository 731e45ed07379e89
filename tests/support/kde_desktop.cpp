/*
 * Starts KWin, the KDE portal back end and the portal in this order, each awaited by its bus name.
 * Settings files, the optional .desktop entry and a copy of KWin's program are first written into
 * the session's runtime directory, which is also its user's HOME, and given to that user. They
 * must be in place before KWin starts. A failing step records its reason for start_error and
 * returns none, and the desktop's destruction stops what already runs.
 */
#include "support/kde_desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// The text outlives the failed start, and a later successful one does not clear it.
std::optional<KdeDesktop> failed(const std::string& why) {
  last_error() = why;
  return std::nullopt;
}

}  // namespace

const std::string& KdeDesktop::start_error() { return last_error(); }

std::optional<KdeDesktop> KdeDesktop::start(const KdeDesktopOptions& options) {
  const auto kwin = first_program({"/usr/bin/kwin_wayland"});
  // The multiarch path is tried first; the first one that can be executed is taken.
  const auto backend = first_program({"/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde",
                                      "/usr/libexec/xdg-desktop-portal-kde"});
  const auto portal = first_program({"/usr/libexec/xdg-desktop-portal"});
  if (!kwin || !backend || !portal) {
    return failed(
        "KWin or the desktop portal is not installed (kwin-wayland, "
        "xdg-desktop-portal, xdg-desktop-portal-kde)");
  }
  std::string error;
  auto session = UserSession::start(
      "mirvo-kde", {"XDG_CURRENT_DESKTOP=KDE", std::string("WAYLAND_DISPLAY=") + kSocket}, error);
  if (!session) return failed(error);
  KdeDesktop desktop(std::move(*session));
  UserSession& user = desktop.session_;
  const std::string& runtime = user.runtime_dir();

  // The keyboard settings KWin reads at its start, in the user's configuration.
  if (!options.keyboard_layout.empty()) {
    // HOME is the runtime directory in this session, so this is the user's own configuration
    // directory. A layout "br" is written as LayoutList=br.
    const std::string config = runtime + "/.config";
    const std::string kxkbrc = config + "/kxkbrc";
    std::error_code made;
    fs::create_directory(config, made);
    std::ofstream out(kxkbrc);
    out << "[Layout]\nUse=true\nModel=pc105\nLayoutList=" << options.keyboard_layout
        << "\nVariantList=\n";
    out.close();
    // The stream is checked after close, which flushes it, so a failed write shows here too.
    // Directory and file both change owner, since the test created them.
    if (made || !out || !user.hand_over(config) || !user.hand_over(kxkbrc)) {
      return failed("could not write the keyboard settings " + kxkbrc);
    }
  }

  // The .desktop file KWin looks up, by the client's executable, before it offers the key
  // states; KDE's service cache is built from it before KWin starts.
  if (!options.keystate_client.empty()) {
    std::string dir = runtime;
    // create_directory makes one level at a time, and each has to belong to the user: first
    // .local, then .local/share, then .local/share/applications.
    for (const char* part : {"/.local", "/share", "/applications"}) {
      dir += part;
      std::error_code made;
      fs::create_directory(dir, made);
      if (made || !user.hand_over(dir)) {
        return failed("could not make the applications directory " + dir);
      }
    }
    const std::string file = dir + "/mirvo-keystate-client.desktop";
    std::ofstream out(file);
    out << "[Desktop Entry]\nType=Application\nName=Key state client\nNoDisplay=true\nExec="
        << options.keystate_client << "\nX-KDE-Wayland-Interfaces=org_kde_kwin_keystate\n";
    out.close();
    if (!out || !user.hand_over(file)) return failed("could not write " + file);
    ChildOptions quiet;
    quiet.out = Output::discard;
    quiet.err = Output::discard;
    // Run as the session's user with its HOME, so the cache is built for the user KWin runs as.
    ChildProcess sycoca(user.command({"kbuildsycoca5", "--noincremental"}), quiet);
    // No exit status within 60 seconds compares unequal to 0 and so counts as a failure too.
    if (sycoca.wait(60s) != 0) return failed("kbuildsycoca5 failed");
  }

  // KWin's program carries file capabilities, which a user cannot execute here; a plain copy
  // carries none.
  const std::string kwin_copy = runtime + "/kwin_wayland";
  std::error_code ec;
  fs::copy_file(*kwin, kwin_copy, ec);
  // The copy is made by the test, so it needs the user's ownership and the execute bits before
  // launch.
  if (ec || !user.hand_over(kwin_copy) || ::chmod(kwin_copy.c_str(), 0755) != 0) {
    return failed("could not copy " + *kwin + ": " + ec.message());
  }

  // KWin carries the global shortcut service, so that name on the bus is the sign that it is up.
  if (!user.launch("kwin", {"QT_QPA_PLATFORM=offscreen"},
                   {kwin_copy, "--virtual", "--no-lockscreen", "--socket", kSocket}) ||
      !user.wait_for_name("org.kde.kglobalaccel")) {
    return failed("KWin did not start: " + desktop.logs());
  }
  // The back end is a Wayland client of KWin and could not connect before it; the portal below
  // needs no display and runs offscreen.
  if (!user.launch("portal-kde", {"QT_QPA_PLATFORM=wayland"}, {*backend}) ||
      !user.wait_for_name("org.freedesktop.impl.portal.desktop.kde")) {
    return failed("KDE's portal back end did not start: " + desktop.logs());
  }
  if (!user.launch("portal", {"QT_QPA_PLATFORM=offscreen"}, {*portal}) ||
      !user.wait_for_name("org.freedesktop.portal.Desktop")) {
    return failed("the desktop portal did not start: " + desktop.logs());
  }
  return desktop;
}

std::vector<std::string> KdeDesktop::user_command(const std::vector<std::string>& argv) const {
  return session_.command(argv);
}

Environment KdeDesktop::client_environment() const { return session_.wayland_client(kSocket); }

std::string KdeDesktop::logs() const {
  return session_.logs({"bus", "kwin", "portal-kde", "portal"});
}

}  // namespace mirvo::testing
