#pragma once
#include "support/wayland_desktop.h"

namespace mirvo::testing {

// The desktop the test binary started (WAYLAND_DISPLAY and DISPLAY point at it).
extern const WaylandDesktop* g_wayland;

// The layouts of the user's keyboard on it.
inline constexpr const char* kUserLayouts = "br,us";

}  // namespace mirvo::testing
