// Widget tests in a real X server. The process starts its own Xvfb (and, when asked,
// xcompmgr and a tray host), runs the tests inside a QApplication on that display, and
// stops what it started.
//   MIRVO_UI_COMPOSITOR=1  run a compositing manager
//   MIRVO_UI_TRAY=1        run a system tray host
//   MIRVO_UI_WM=1          run a window manager (openbox)
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop_env.h"

namespace mirvo::ui::testing {
XSession* g_session = nullptr;
bool g_composited = false;
}  // namespace mirvo::ui::testing

namespace {
bool flag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using namespace mirvo::ui::testing;
  XSessionOptions options;
  options.compositor = flag("MIRVO_UI_COMPOSITOR");
  options.tray = flag("MIRVO_UI_TRAY");
  options.window_manager = flag("MIRVO_UI_WM");
  XSession session;
  std::string error;
  if (!session.start(options, error)) {
    std::fprintf(stderr, "cannot start the X session: %s\n", error.c_str());
    return 1;
  }
  g_session = &session;
  g_composited = options.compositor;
  setenv("DISPLAY", session.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // No session bus: the tray icon goes through XEmbed to the tray host we started.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  int rc = 1;
  {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    rc = RUN_ALL_TESTS();
  }
  session.stop();
  return rc;
}
