// Starts the private headless Wayland desktop (sway, "br,us" layouts, XWayland) with the
// user's keyboard on it, points this process at it, then runs the tests.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/wayland_desktop.h"
#include "wayland_env.h"

namespace mirvo::testing {
const WaylandDesktop* g_wayland = nullptr;
UserKeyboard* g_user_keyboard = nullptr;
}  // namespace mirvo::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  mirvo::testing::WaylandDesktopOptions options;
  options.layouts = mirvo::testing::kUserLayouts;
  auto desktop = mirvo::testing::WaylandDesktop::start(options);
  if (!desktop) {
    std::fprintf(stderr, "could not start the Wayland desktop: %s\n",
                 mirvo::testing::WaylandDesktop::start_error().c_str());
    return 1;
  }
  desktop->export_environment();
  mirvo::testing::g_wayland = &*desktop;
  auto keyboard = mirvo::testing::UserKeyboard::open(mirvo::testing::kUserLayouts);
  if (!keyboard) {
    std::fputs("could not make the user's keyboard on the Wayland desktop\n", stderr);
    return 1;
  }
  mirvo::testing::g_user_keyboard = &*keyboard;
  return RUN_ALL_TESTS();
}
