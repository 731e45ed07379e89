// The overlay under a real window manager (openbox): on every desktop and above a
// full-screen window, as the window manager itself records it (EWMH), and never focused.
#include <gtest/gtest.h>

#include <QCursor>
#include <QLineEdit>
#include <QWindow>
#include <string>

#include "desktop_env.h"
#include "ui/overlay_windows.h"
#include "ui/qt_canvas.h"

namespace mirvo::ui {
namespace {

using namespace testing;

std::string xprop(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xprop"};
  argv.insert(argv.end(), args.begin(), args.end());
  return g_session->run(argv);
}

TEST(OverlayUnderAWindowManager, StickyAboveAFullScreenWindowAndNeverFocused) {
  ASSERT_TRUE(wait_until(
      [] {
        return xprop({"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
      },
      10000))
      << "openbox did not start";
  // The application the user works in, full screen and focused.
  QLineEdit full;
  full.setStyleSheet(QStringLiteral("background: #3050A0;"));
  full.setGeometry(100, 100, 400, 300);
  full.show();
  ASSERT_TRUE(
      wait_until([&] { return full.windowHandle() && full.windowHandle()->isExposed(); }, 10000))
      << "the window was never shown: "
      << g_session->run({"xwininfo", "-id", std::to_string(full.winId())})
      << g_session->run({"xprop", "-root", "_NET_CLIENT_LIST", "_NET_CURRENT_DESKTOP"});
  full.setWindowState(Qt::WindowFullScreen);
  const std::string full_id = std::to_string(full.winId());
  g_session->run({"xdotool", "windowactivate", full_id});
  ASSERT_TRUE(wait_until([&] { return QApplication::activeWindow() == &full; }, 10000))
      << "the full-screen window did not get the focus";
  ASSERT_TRUE(wait_until([&] {
    return xprop({"-id", full_id, "_NET_WM_STATE"}).find("_NET_WM_STATE_FULLSCREEN") !=
           std::string::npos;
  })) << "the window manager did not make the window full screen";

  // The user types into another window meanwhile. (While a full-screen window itself has
  // the focus, openbox keeps it above every other layer, "above" included.)
  QLineEdit typing;
  typing.setGeometry(200, 200, 300, 30);
  typing.show();
  ASSERT_TRUE(wait_until(
      [&] { return typing.windowHandle() && typing.windowHandle()->isExposed(); }, 10000));
  g_session->run({"xdotool", "windowactivate", std::to_string(typing.winId())});
  ASSERT_TRUE(wait_until([&] { return QApplication::activeWindow() == &typing; }, 10000));

  QCursor::setPos(300, 300);
  Channel channel = make_channel();
  QtOverlayWindows windows;
  auto opened = windows.open(channel.sender);
  ASSERT_TRUE(opened);
  RecordingOverlayWidget* overlay = static_cast<QtOverlayWindow*>(opened->get())->widget();
  ASSERT_TRUE(
      wait_until([&] { return overlay->windowHandle() && overlay->windowHandle()->isExposed(); }));
  const std::string id = std::to_string(overlay->winId());

  // What the window manager made of the window (openbox writes both properties itself;
  // it records "sticky" as the desktop 0xFFFFFFFF, all desktops).
  std::string state, desktop;
  ASSERT_TRUE(wait_until([&] {
    state = xprop({"-id", id, "_NET_WM_STATE"});
    desktop = xprop({"-id", id, "_NET_WM_DESKTOP"});
    return state.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
           desktop.find("= 4294967295") != std::string::npos;
  })) << state
      << desktop;

  const QRect g = overlay->geometry();
  const QPoint ring = g.topLeft() + QPoint(74, 5);
  const auto ring_shows = [&] {
    return close_colour(grab_screen(QRect(ring, QSize(1, 1))).pixelColor(0, 0),
                        to_qcolor(view::ring_colour(OverlayState::Recording)));
  };
  ASSERT_TRUE(wait_until(ring_shows)) << "the badge is hidden behind the full-screen window";
  grab_screen(QGuiApplication::primaryScreen()->geometry())
      .save(screenshot_path(QStringLiteral("overlay-openbox-fullscreen")));

  // Another desktop: the badge goes along.
  g_session->run({"xdotool", "set_num_desktops", "2"});
  g_session->run({"xdotool", "set_desktop", "1"});
  ASSERT_TRUE(wait_until([&] {
    return xprop({"-root", "_NET_CURRENT_DESKTOP"}).find("= 1") != std::string::npos;
  })) << "the desktop did not change";
  EXPECT_TRUE(wait_until(ring_shows)) << "the badge stayed behind on the first desktop";
  grab_screen(QGuiApplication::primaryScreen()->geometry())
      .save(screenshot_path(QStringLiteral("overlay-openbox-desktop2")));

  // The focus never moved to the overlay.
  const std::string focus = g_session->run({"xdotool", "getwindowfocus"});
  EXPECT_NE(std::stoul(focus.empty() ? "0" : focus), static_cast<unsigned long>(overlay->winId()));
  EXPECT_NE(QApplication::activeWindow(), overlay);
  g_session->run({"xdotool", "set_desktop", "0"});
  EXPECT_TRUE(wait_until([&] { return QApplication::activeWindow() == &typing; }))
      << "the overlay took the focus from the window the user types into";
  opened->reset();
}

}  // namespace
}  // namespace mirvo::ui
