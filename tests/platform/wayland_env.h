#pragma once
#include "support/wayland_desktop.h"
#include "wayland_keyboard.h"

namespace mirvo::testing {

// The desktop the test binary started (WAYLAND_DISPLAY and DISPLAY point at it).
extern const WaylandDesktop* g_wayland;

// The layouts of the user's keyboard on it.
inline constexpr const char* kUserLayouts = "br,us";

// The user's keyboard, there for the whole run as on a real desktop: a seat without any
// keyboard loses its keyboard capability whenever the last one goes, and clients only bind
// a keyboard again some time after the next one appears (keys sent meanwhile go nowhere).
extern UserKeyboard* g_user_keyboard;

}  // namespace mirvo::testing
