// Starts the private headless Wayland desktop (sway, "br,us" layouts, XWayland), points this
// process at it, then runs the tests.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/wayland_desktop.h"
#include "wayland_env.h"

namespace mirvo::testing {
const WaylandDesktop* g_wayland = nullptr;
}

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
  return RUN_ALL_TESTS();
}
