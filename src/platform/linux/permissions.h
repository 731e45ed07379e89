#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/platform.h"

namespace mirvo::linux_backend {

// Linux has no permission prompts or settings panes: Accessibility is the XTest extension
// on the display, Input Monitoring is XInput 2, the microphone is a capture device. The
// requests say in the log what the user can do instead. A "settings pane" goes to
// `open_pane` with whether that permission is there now (the UI opens the sound settings or
// explains what is missing); without one, it is only logged.
using PaneOpener = std::function<void(SettingsPane pane, bool granted)>;
std::unique_ptr<Permissions> make_x11_permissions(PaneOpener open_pane = {});

// The desktop's global shortcut: the keys it is bound to (empty: bound, but the user has
// chosen no key yet); none while the portal gives no shortcut (not yet, or not at all).
using ShortcutPortalProbe = std::function<std::optional<std::string>()>;

// What a Wayland session is asked about.
struct WaylandProbes {
  // Whether the compositor offers a virtual keyboard; an error when it could not be asked.
  std::function<Result<bool>()> virtual_keyboard;
  // Whether some keyboard in /dev/input can be read.
  std::function<bool()> readable_keyboard;
  // Whether the desktop portal offers remote desktops; an error when it could not be asked.
  std::function<Result<bool>()> remote_desktop = {};
  ShortcutPortalProbe shortcut_portal = {};
};
// The compositor of WAYLAND_DISPLAY, the devices in /dev/input and the desktop portal on the
// session bus (asked only with a Qt application, as the typer does), with `shortcut_portal`.
WaylandProbes session_probes(ShortcutPortalProbe shortcut_portal = {});

// Whether the desktop portal on the bus at `bus_address` (empty: the session bus) offers
// remote desktops, asked as the typer asks (the interface's version); an error when the bus
// gave no answer. Needs a QCoreApplication.
Result<bool> portal_offers_remote_desktop(const std::string& bus_address = {});

// In a Wayland session there is always a way for the text and the shortcut to arrive, so
// nothing is refused. `input_mechanisms` names the way in use, decided in the order the back
// ends are chosen: the text is typed through the compositor's virtual keyboard, else through
// the desktop's remote desktop portal, else it goes to the clipboard with a notification; the
// shortcut is the desktop's global shortcut once its portal bound it, else it is read from the
// keyboards in /dev/input, else a key binding of the compositor runs `mirvo trigger`. The
// panes' "granted" is whether a way other than the clipboard or the compositor's binding is
// there.
std::unique_ptr<Permissions> make_wayland_permissions(PaneOpener open_pane = {},
                                                      WaylandProbes probes = session_probes());

// The permissions of the session the application runs in (session.h); `shortcut_portal` tells
// a Wayland session's about the desktop's global shortcut, and `typing`, when given, is the
// way the application's typer already chose (choose_text_inserter): a Wayland session's rows
// take it instead of asking the compositor and the portal again.
std::unique_ptr<Permissions> make_session_permissions(
    PaneOpener open_pane = {}, ShortcutPortalProbe shortcut_portal = {},
    std::optional<TypingMechanism> typing = std::nullopt);

// Whether `dir` holds an event device that opens for reading and has a keyboard's keys.
bool has_readable_keyboard(const std::filesystem::path& dir = "/dev/input");

}  // namespace mirvo::linux_backend
