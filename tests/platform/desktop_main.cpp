// Starts the private desktop, then the Qt application the back ends need, then the tests.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop.h"
#include "desktop_env.h"

namespace mirvo::testing {
const XServer* g_x_server = nullptr;
}

int main(int argc, char** argv) {
  bool microphone = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-microphone") == 0) microphone = false;
  }
  ::testing::InitGoogleTest(&argc, argv);
  // Both servers are locals of main declared before the application, so they outlive it and the
  // tests.
  auto x = mirvo::testing::XServer::start();
  if (!x) {
    std::fputs("could not start Xvfb\n", stderr);
    return 1;
  }
  ::setenv("DISPLAY", x->display().c_str(), 1);
  // Points into the local above, so it is valid only while main runs.
  mirvo::testing::g_x_server = &*x;
  auto sound = mirvo::testing::SoundServer::start(microphone);
  if (!sound) {
    std::fputs("could not start PulseAudio\n", stderr);
    return 1;
  }
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Connects to the X server while being constructed, so DISPLAY and the platform must be set by
  // now.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
