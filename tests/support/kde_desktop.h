#pragma once
// A private KDE Plasma desktop without a screen: KWin with its virtual backend, a session bus
// of its own, KDE's desktop portal (xdg-desktop-portal with the KDE back end) and the global
// shortcut service KWin carries. A portal serves only callers of its own user, so everything
// runs as an unprivileged user of its own ("mirvo-kde") when the test is root, and clients
// that talk to the portal must run as that user too (`user_command`). Only the processes of
// that user are stopped at the end, and one such desktop runs at a time on the machine
// (user_session.h).
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/user_session.h"

namespace mirvo::testing {

struct KdeDesktopOptions {
  // KWin's keyboard layout (xkb's name, "br"), as the user's keyboard settings give it;
  // empty: KWin's own default ("us").
  std::string keyboard_layout;
  // A program (its absolute path) KWin lets read the key states (org_kde_kwin_keystate: is
  // Caps Lock locked), through a .desktop file in the user's applications whose Exec is that
  // path, as an installed program has; empty: none.
  std::string keystate_client;
};

class KdeDesktop {
 public:
  // Starts the desktop and waits until the portal answers on the bus; sets nothing in this
  // process. None when it could not (`start_error()` says why).
  static std::optional<KdeDesktop> start(const KdeDesktopOptions& options = {});
  static const std::string& start_error();

  KdeDesktop(KdeDesktop&&) noexcept = default;
  KdeDesktop& operator=(KdeDesktop&&) = delete;
  ~KdeDesktop() = default;

  // `argv` run as the desktop's user, in its session: its bus, runtime directory and
  // WAYLAND_DISPLAY, and the KDE desktop named.
  std::vector<std::string> user_command(const std::vector<std::string>& argv) const;
  // WAYLAND_DISPLAY (the socket's full path) and an XDG_RUNTIME_DIR for a Wayland client of
  // this test's own user.
  Environment client_environment() const;
  // What the desktop's processes wrote, for a failure message.
  std::string logs() const;

 private:
  explicit KdeDesktop(UserSession session) : session_(std::move(session)) {}

  UserSession session_;
};

}  // namespace mirvo::testing
