#pragma once
// Which back end reads the keyboard for the tap logic.
#include "platform/session.h"

namespace mirvo::linux_backend {

enum class KeyBackend {
  XInput2,  // XInput 2 raw key events from the X server
  Evdev,    // the keyboards in /dev/input, read directly
  None,     // nothing can see other programs' keys: key bindings calling the app instead
};

// On X11 the X server passes every key on. A Wayland compositor passes keys to the focused
// client only, so there the keyboards are read directly when this user may read at least
// one of them.
KeyBackend choose_key_backend(SessionKind session, bool keyboard_readable);

// What the log says when no keyboard can be read (the tap then only waits for one).
inline constexpr const char* kNoKeyBackendText =
    "the keys of a Wayland session cannot be read: no keyboard in /dev/input is readable by "
    "this user. Bind the shortcut in the desktop's key bindings to `mirvo trigger press` and "
    "`mirvo trigger release` (or `mirvo trigger toggle`) instead";

}  // namespace mirvo::linux_backend
