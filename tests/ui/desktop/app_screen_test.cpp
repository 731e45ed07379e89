/*
 * Starts the real recorder program on the test's X display and drives it from outside, as a user
 * would. Windows are found by process id and clicked through xdotool, while progress is read from
 * the program's stderr and from window sizes. The steps build on each other: the icon's place
 * gives the first click, the menu it opens gives the second, and that one must end the program.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <sstream>

#include "desktop_env.h"

namespace mirvo::ui {
namespace {

using namespace testing;

// An empty `id` means that no window has matched yet; the waits below rely on it.
struct WindowBox {
  std::string id;
  QRect rect;
};

// The visible windows of a process, with their geometry (xdotool).
std::vector<WindowBox> windows_of(qint64 pid) {
  std::vector<WindowBox> out;
  std::istringstream ids(
      g_session->run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
  std::string id;
  while (ids >> id) {
    std::istringstream shell(g_session->run({"xdotool", "getwindowgeometry", "--shell", id}));
    std::string line;
    // A window for which no geometry is printed keeps these zeros and is still listed, as an empty
    // box at the origin.
    int x = 0, y = 0, w = 0, h = 0;
    while (std::getline(shell, line)) {
      if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
      if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
      if (line.rfind("WIDTH=", 0) == 0) w = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT=", 0) == 0) h = std::stoi(line.substr(7));
    }
    out.push_back({id, QRect(x, y, w, h)});
  }
  return out;
}

// mirvo-recorder itself on a desktop with a tray host: a fresh install shows its icon and
// the onboarding window, and its menu opens with the status line.
TEST(AppOnScreen, FreshInstallShowsTrayIconMenuAndOnboarding) {
  // Declared before the process, so on an early return QProcess kills the program before its home
  // is deleted.
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.path());
  // An inherited XDG_CONFIG_HOME would take precedence over HOME and could bring in existing
  // settings.
  env.insert("XDG_CONFIG_HOME", home.path() + "/config");
  env.insert("DISPLAY", QString::fromStdString(g_session->display()));
  env.insert("MIRVO_TRACE_STATUS", "1");
  env.insert("MIRVO_PLATFORM_URL", "http://127.0.0.1:9");
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  // The test's main sets this variable for its own process; without it the program chooses its
  // platform plugin itself.
  env.remove("QT_QPA_PLATFORM");
  QProcess app;
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::SeparateChannels);
  app.start(QStringLiteral(MIRVO_RECORDER_BIN), {});
  ASSERT_TRUE(app.waitForStarted(5000));
  QByteArray err;
  const bool traced = wait_until(
      [&] {
        // Each read empties the channel and a line may arrive in pieces, such as "status: Conf"
        // and then the rest, so the text is collected over all rounds.
        err += app.readAllStandardError();
        return err.contains("status: Configure o Mirvo\n");
      },
      10000);
  EXPECT_TRUE(traced) << err.toStdString();

  // The tray icon: a small window docked at the bottom-right; the onboarding: 560 x 520.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  WindowBox icon, onboarding;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& w : windows_of(app.processId())) {
          // On a screen 800 high the top must be at 760 or lower. Matches are kept between rounds,
          // so the icon and the onboarding may turn up in different ones.
          if (w.rect.width() <= 32 && w.rect.height() <= 32 && w.rect.top() >= screen.height() - 40)
            icon = w;
          if (w.rect.size() == QSize(560, 520)) onboarding = w;
        }
        return !icon.id.empty() && !onboarding.id.empty();
      },
      10000))
      << "icon " << icon.id << ", onboarding " << onboarding.id;
  // Both centres round alike: on a free 1280 x 800 area, a 560 x 520 window at (360, 140) has its
  // centre at (639, 399), as the area has.
  EXPECT_EQ(onboarding.rect.center(),
            QGuiApplication::primaryScreen()->availableGeometry().center());

  // Counted before the click, so that the menu has to come as an additional window.
  const int before = static_cast<int>(windows_of(app.processId()).size());
  g_session->run({"xdotool", "mousemove", std::to_string(icon.rect.center().x()),
                  std::to_string(icon.rect.center().y()), "click", "1"});
  WindowBox menu;
  EXPECT_TRUE(wait_until(
      [&] {
        const auto now = windows_of(app.processId());
        for (const auto& w : now) {
          // The height leaves out the icon, at most 32 high, and the size leaves out the
          // onboarding, which is also taller than 200.
          if (w.rect.height() > 200 && w.rect.size() != QSize(560, 520)) menu = w;
        }
        return static_cast<int>(now.size()) > before && !menu.id.empty();
      },
      5000))
      << "the menu did not open";
  // The menu is another process's window: shown once something is drawn inside it.
  EXPECT_TRUE(painted(grab_when(menu.rect, painted))) << "the menu stayed blank";
  grab_screen(screen).save(screenshot_path(QStringLiteral("app-fresh-install")));

  // "Sair", the menu's last row, ends the application cleanly.
  ASSERT_FALSE(menu.id.empty());
  // Measured from the bottom edge, so rows added above do not matter: a 220 x 260 menu at (1000,
  // 500) has its bottom at 759 and is clicked at (1040, 749).
  g_session->run({"xdotool", "mousemove", std::to_string(menu.rect.left() + 40),
                  std::to_string(menu.rect.bottom() - 10), "click", "1"});
  const bool quit = wait_until([&] { return app.state() == QProcess::NotRunning; }, 10000);
  if (!quit) {
    // Ends the program before the test goes on; the exit checks below then fail too, as a killed
    // process counts as crashed.
    app.kill();
    app.waitForFinished(5000);
  }
  EXPECT_TRUE(quit) << "Sair did not end the application";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);
}

}  // namespace
}  // namespace mirvo::ui
