#pragma once
// A private GNOME desktop without a screen: mutter as a headless Wayland compositor with one
// virtual monitor, a session bus of its own, and GNOME's desktop portal (xdg-desktop-portal
// with the GNOME back end, which asks mutter for remote desktop sessions). A portal serves
// only callers of its own user, so everything runs as an unprivileged user of its own
// ("mirvo-gnome") when the test is root, and clients that talk to the portal must run as that
// user too (`user_command`). Only the processes of that user are stopped at the end, and one
// such desktop runs at a time on the machine (user_session.h).
//
// The portal sees only GNOME's back ends (gnome, gtk), as on a machine with GNOME alone: with
// KDE's back end installed too, xdg-desktop-portal 1.16 would hand it what GNOME's lacks
// (global shortcuts) and start it inside this desktop.
//
// Headless mutter has no input device at all until something sends a key (see
// tests/platform/gnome_keyboard.cpp).
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/user_session.h"

namespace mirvo::testing {

struct GnomeDesktopOptions {
  // The machine's keyboard layout (xkb's name, "br"), which mutter takes when no GNOME Shell
  // sets the user's input sources: given by a stand-in for systemd-localed on a private system
  // bus (gnome_localed). Empty: none, and mutter keeps xkb's "us".
  std::string keyboard_layout;
  // mutter with XWayland (started with the desktop): the desktop's user commands get its
  // DISPLAY and XAUTHORITY.
  bool x11 = false;
};

class GnomeDesktop {
 public:
  // Starts the desktop and waits until the portal answers on the bus; sets nothing in this
  // process. None when it could not (`start_error()` says why).
  static std::optional<GnomeDesktop> start(const GnomeDesktopOptions& options = {});
  static const std::string& start_error();

  GnomeDesktop(GnomeDesktop&&) noexcept = default;
  GnomeDesktop& operator=(GnomeDesktop&&) = delete;
  ~GnomeDesktop() = default;

  // `argv` run as the desktop's user, in its session: its bus, runtime directory and
  // WAYLAND_DISPLAY, and the GNOME desktop named; with XWayland its DISPLAY and XAUTHORITY.
  std::vector<std::string> user_command(const std::vector<std::string>& argv) const;
  // WAYLAND_DISPLAY (the socket's full path) and an XDG_RUNTIME_DIR for a Wayland client of
  // this test's own user.
  Environment client_environment() const;
  // What the desktop's processes wrote, for a failure message.
  std::string logs() const;
  // What one of them wrote: "bus", "system-bus", "localed", "mutter", "portal-gnome" or
  // "portal".
  std::string log(const std::string& name) const;

 private:
  explicit GnomeDesktop(UserSession session) : session_(std::move(session)) {}
  // Waits for mutter's XWayland; false when it did not come up.
  bool find_xwayland();

  // The sockets and lock files of XWayland's displays, removed when they are still there
  // after the desktop's processes have been stopped (a killed mutter leaves them behind)
  // and belong to its user.
  class StaleXFiles {
   public:
    StaleXFiles() = default;
    StaleXFiles(StaleXFiles&& other) noexcept;
    StaleXFiles& operator=(StaleXFiles&&) = delete;
    ~StaleXFiles();
    void add(int display_number, uid_t owner);

   private:
    std::vector<std::string> paths_;
    uid_t owner_ = 0;
  };

  StaleXFiles x_files_;  // gone after the session (members go in reverse order)
  UserSession session_;
  std::vector<std::string> x11_environment_;  // DISPLAY and XAUTHORITY; empty without XWayland
};

}  // namespace mirvo::testing
