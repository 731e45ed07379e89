#pragma once
#include <filesystem>
#include <functional>
#include <memory>

#include "core/platform.h"

namespace mirvo::linux_backend {

// Linux has no permission prompts or settings panes: Accessibility is the XTest extension
// on the display, Input Monitoring is XInput 2, the microphone is a capture device. The
// requests say in the log what the user can do instead. A "settings pane" goes to
// `open_pane` with whether that permission is there now (the UI opens the sound settings or
// explains what is missing); without one, it is only logged.
using PaneOpener = std::function<void(SettingsPane pane, bool granted)>;
std::unique_ptr<Permissions> make_x11_permissions(PaneOpener open_pane = {});

// What a Wayland session is asked about.
struct WaylandProbes {
  // Whether the compositor offers a virtual keyboard; an error when it could not be asked.
  std::function<Result<bool>()> virtual_keyboard;
  // Whether some keyboard in /dev/input can be read.
  std::function<bool()> readable_keyboard;
};
// The compositor of WAYLAND_DISPLAY and the devices in /dev/input.
WaylandProbes session_probes();

// In a Wayland session there is always a way for the text and the shortcut to arrive, so
// nothing is refused: the text is typed through the compositor's virtual keyboard, else it
// goes to the clipboard with a notification; the shortcut is read from the keyboards in
// /dev/input, else a key binding of the compositor runs `mirvo trigger`. `input_mechanisms`
// says which, and the panes' "granted" is whether the direct way is there (virtual keyboard,
// readable keyboards).
std::unique_ptr<Permissions> make_wayland_permissions(PaneOpener open_pane = {},
                                                      WaylandProbes probes = session_probes());

// The permissions of the session the application runs in (session.h).
std::unique_ptr<Permissions> make_session_permissions(PaneOpener open_pane = {});

// Whether `dir` holds an event device that opens for reading and has a keyboard's keys.
bool has_readable_keyboard(const std::filesystem::path& dir = "/dev/input");

}  // namespace mirvo::linux_backend
