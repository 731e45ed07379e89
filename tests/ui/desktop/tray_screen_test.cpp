/*
 * Checks the status icon and its menu in a live tray host, from docking through a real left click
 * to the command a chosen row puts on the channel. Click positions come from the geometry Qt
 * reports, so each stage waits until the previous one has shown up on screen.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "desktop_env.h"
#include "ui/status_menu.h"

namespace mirvo::ui {
namespace {

using namespace testing;

// The tray icon docks in a real tray host; clicking it opens the menu with the status.
TEST(TrayOnScreen, IconDocksAndClickOpensTheMenu) {
  ASSERT_TRUE(wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
      << "no tray host";
  Channel channel = make_channel();
  install_status_menu(channel.sender);
  set_status("Pronto (Fn)");
  QSystemTrayIcon* item = status_item();
  // Docked: the icon sits in the tray host's panel along the bottom edge.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  ASSERT_TRUE(wait_until(
      [&] {
        // Read afresh on each poll, as it stays empty until the icon docks. On an 800 px high
        // screen the top must reach 768, inside a 32 px panel.
        const QRect g = item->geometry();
        return !g.isEmpty() && g.top() >= screen.height() - 32;
      },
      10000))
      << "icon at " << item->geometry().x() << "," << item->geometry().y();
  const QRect icon = item->geometry();

  g_session->run({"xdotool", "mousemove", std::to_string(icon.center().x()),
                  std::to_string(icon.center().y()), "click", "1"});
  QMenu* menu = status_menu();
  // Watching starts before the wait for visibility, so a paint during that wait is not missed.
  PaintWatch paints(menu);
  ASSERT_TRUE(wait_until([&] { return menu->isVisible(); })) << "a left click opens the menu";
  ASSERT_TRUE(paints.wait_after(0)) << "the menu was never painted";
  EXPECT_EQ(menu->actions().first()->text().toStdString(), "Pronto (Fn)");
  const QRect both = menu->geometry().united(icon).adjusted(-8, -8, 8, 8).intersected(screen);
  grab_when(both, painted).save(screenshot_path(QStringLiteral("tray-menu")));
  grab_screen(screen).save(screenshot_path(QStringLiteral("tray-menu-screen")));

  // Choosing an item only sends its command.
  QAction* test = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == QStringLiteral("Testar gravação (3s)")) test = action;
  }
  ASSERT_NE(test, nullptr);
  // actionGeometry is relative to the menu, while xdotool needs screen coordinates.
  const QRect row = menu->actionGeometry(test).translated(menu->geometry().topLeft());
  g_session->run({"xdotool", "mousemove", std::to_string(row.center().x()),
                  std::to_string(row.center().y()), "click", "1"});
  // The click only queues the command; the test reads it from the channel and nothing here
  // records.
  ASSERT_TRUE(
      wait_until([&] { return channel.receiver.try_recv() == AppCommand(cmd::TestRecording{}); }));
  EXPECT_TRUE(wait_until([&] { return !menu->isVisible(); }));
}

}  // namespace
}  // namespace mirvo::ui
