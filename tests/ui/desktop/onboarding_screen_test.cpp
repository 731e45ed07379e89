#include <gtest/gtest.h>

#include <QPushButton>
#include <QWindow>

#include "desktop_env.h"
#include "ui/onboarding_window.h"

namespace mirvo::ui {
namespace {

using namespace testing;

OnboardingSnapshot base() {
  OnboardingSnapshot s;
  s.trigger_label = "Fn";
  s.status_text = "Aguardando login pelo navegador.";
  return s;
}

// Every page of the onboarding window on a real X server, with screenshots.
TEST(OnboardingOnScreen, EveryPage) {
  Backdrop backdrop;
  backdrop.show();
  Channel channel = make_channel();
  QtOnboardingWindows windows;

  OnboardingSnapshot logged_in = base();
  logged_in.logged_in = true;
  logged_in.user_email = "ana@example.com";
  logged_in.status_text = "Aguardando permissões do sistema.";
  logged_in.microphone = PermissionState::NotDetermined;
  logged_in.accessibility_missing = true;
  logged_in.input_monitoring_missing = false;
  OnboardingSnapshot granted = logged_in;
  granted.microphone = PermissionState::Granted;
  granted.accessibility_missing = false;
  granted.status_text = "Pronto para testar.";
  OnboardingSnapshot completed = granted;
  completed.onboarding_completed = true;

  auto opened = windows.open(base(), channel.sender);
  ASSERT_TRUE(opened);
  OnboardingWidget* w = static_cast<QtOnboardingWindow*>(opened->get())->widget();
  ASSERT_TRUE(wait_until([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }));
  EXPECT_EQ(w->geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());

  // Each change of page is shot once the window has painted it.
  PaintWatch paints(w);
  int paints_before = 0;
  const auto change = [&](auto&& action) {
    paints_before = paints.count();
    action();
  };
  auto shoot = [&](const char* name) {
    EXPECT_TRUE(paints.wait_after(paints_before)) << name << " was never painted";
    const auto own_background = [](const QImage& image) {
      return close_colour(image.pixelColor(3, 3), QColor(0xF8, 0xF6, 0xF1), 2);
    };
    const QImage image = grab_when(w->geometry(), own_background);
    image.save(screenshot_path(QStringLiteral("onboarding-%1").arg(name)));
    EXPECT_EQ(image.size(), QSize(560, 520));
    // The window's own background, not the backdrop, in the top-left corner.
    EXPECT_TRUE(close_colour(image.pixelColor(3, 3), QColor(0xF8, 0xF6, 0xF1), 2))
        << name << " " << describe(image.pixelColor(3, 3));
  };
  change([&] { w->update(); });  // painted before the watch began
  shoot("welcome");
  change(
      [&] { w->findChild<QPushButton*>(QStringLiteral("onboarding-primary-Começar"))->click(); });
  shoot("account");
  change([&] { EXPECT_TRUE((*opened)->update_snapshot(logged_in)); });
  shoot("permissions");
  // A Wayland session without a virtual keyboard or readable keyboards: both rows say what
  // happens instead and what to do.
  OnboardingSnapshot wayland = logged_in;
  wayland.accessibility_missing = false;
  wayland.mechanisms = {TypingMechanism::Clipboard, ShortcutMechanism::CompositorBinding, {}};
  change([&] { EXPECT_TRUE((*opened)->update_snapshot(wayland)); });
  shoot("permissions-wayland");
  // GNOME or KDE: the remote desktop portal types, and the desktop's global shortcut has no
  // key yet: the rows and the line below them say where to choose it.
  OnboardingSnapshot portals = wayland;
  portals.mechanisms = {TypingMechanism::RemoteDesktopPortal,
                        ShortcutMechanism::GlobalShortcutsPortal, ""};
  change([&] { EXPECT_TRUE((*opened)->update_snapshot(portals)); });
  shoot("permissions-portals");
  change([&] { EXPECT_TRUE((*opened)->update_snapshot(granted)); });
  shoot("test");
  change([&] { EXPECT_TRUE((*opened)->update_snapshot(completed)); });
  shoot("ready");
  EXPECT_EQ(w->model().step(), view::OnboardingStep::Ready);

  // The user closes the window: the handle says so from then on.
  w->close();
  EXPECT_FALSE((*opened)->update_snapshot(completed));
  EXPECT_FALSE((*opened)->activate());
}

}  // namespace
}  // namespace mirvo::ui
