// A desktop without a tray host: the fallback window opens with the status line and the
// menu's items as buttons; a tray host started later gets the icon, and the window can
// then be closed.
#include <gtest/gtest.h>

#include <optional>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>

#include "desktop_env.h"
#include "ui/status_menu.h"
#include "ui/tray_fallback.h"

namespace mirvo::ui {
namespace {

using namespace testing;

void click_at(QPoint p) {
  g_session->run({"xdotool", "mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y()),
                  "click", "1"});
}

TEST(TrayFallbackOnScreen, WindowWithoutATrayThenTheIconWhenOneAppears) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "this test needs no tray host";
  Channel channel = make_channel();
  install_status_menu(channel.sender);
  set_status("Pronto (Fn)");
  TrayFallback fallback(status_menu());
  fallback.start(std::chrono::milliseconds(0));
  ASSERT_TRUE(wait_until([&] { return fallback.window() && fallback.window()->isVisible(); }))
      << "no window although there is no tray";
  TrayFallbackWindow* window = fallback.window();
  EXPECT_EQ(window->windowTitle().toStdString(), "Mirvo Recorder");
  EXPECT_EQ(window->windowType(), Qt::Window) << "a normal window, with a taskbar entry";
  auto* status = window->findChild<QLabel*>(QStringLiteral("fallback-status"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text().toStdString(), "Pronto (Fn)");
  set_status("Erro: R&D");
  EXPECT_EQ(status->text().toStdString(), "Erro: R&D") << "the status line follows the app";
  set_status("Pronto (Fn)");
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("fallback-hint"))->text().toStdString(),
            kNoTrayHint);

  // Every enabled menu item is there, and a real click on one sends its command.
  for (const char* title :
       {"Entrar na plataforma", "Sair da conta", "Mecanismo de transcrição...",
        "Testar gravação (3s)", "Abrir onboarding", "Configurar atalho...", "Resetar para Fn",
        "Pedir permissões", "Abrir Downloads", "Verificar atualizações...", "Sair"}) {
    EXPECT_NE(
        window->findChild<QPushButton*>(QStringLiteral("fallback-") + QString::fromUtf8(title)),
        nullptr)
        << title;
  }
  auto* test = window->findChild<QPushButton*>(QStringLiteral("fallback-Testar gravação (3s)"));
  ASSERT_NE(test, nullptr);
  grab_when(window->frameGeometry(), painted)
      .save(screenshot_path(QStringLiteral("no-tray-window")));
  // Text typed into the window while it has the focus (a dictation aimed elsewhere) presses
  // no button; the click after it is the first command that arrives.
  window->activateWindow();
  ASSERT_TRUE(wait_until([&] { return window->isActiveWindow(); })) << "window never focused";
  g_session->run({"xdotool", "type", "--delay", "0", "ok \n"});
  g_session->run({"xdotool", "key", "space", "Return", "Tab", "space"});
  click_at(test->mapToGlobal(test->rect().center()));
  std::optional<AppCommand> first;
  ASSERT_TRUE(wait_until([&] {
    first = channel.receiver.try_recv();
    return first.has_value();
  })) << "the click sent nothing";
  EXPECT_EQ(*first, AppCommand(cmd::TestRecording{}))
      << "a typed key pressed a button, or the click sent another command";

  // Closing without a tray would leave nothing on screen: the window only minimises.
  window->close();
  QCoreApplication::processEvents();
  ASSERT_NE(fallback.window(), nullptr);

  // A tray host starts a few seconds later: the icon docks in it.
  // (a deliberate two seconds of a desktop without a tray, the event loop running)
  wait_until([] { return false; }, 2000);
  ASSERT_TRUE(g_session->start_tray());
  ASSERT_TRUE(wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  ASSERT_TRUE(wait_until(
      [&] {
        const QRect g = status_item()->geometry();
        return !g.isEmpty() && g.top() >= screen.height() - 32;
      },
      10000))
      << "the icon did not dock in the tray that appeared";

  fallback.window()->close();
  EXPECT_TRUE(wait_until([&] { return fallback.window() == nullptr; }))
      << "with a tray the window closes for good";
}

}  // namespace
}  // namespace mirvo::ui
