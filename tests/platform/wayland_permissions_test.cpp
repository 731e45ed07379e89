// What a Wayland session tells the onboarding: the mechanisms its probes find, and the
// "granted" the permission help receives. Nothing is ever refused there.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/linux/permissions.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace mirvo::linux_backend {
namespace {

using testing::EnvGuard;
using testing::TempDir;

TEST(WaylandPermissions, MechanismsAndPanesFollowTheProbes) {
  // Each mechanism in the order the back ends are chosen: typing by the virtual keyboard,
  // the remote desktop portal, the clipboard; the shortcut by the desktop's global shortcut
  // once bound, the keyboards in /dev/input, the compositor's binding.
  const auto vk = TypingMechanism::VirtualKeyboard;
  const auto rd = TypingMechanism::RemoteDesktopPortal;
  const auto clip = TypingMechanism::Clipboard;
  const auto gs = ShortcutMechanism::GlobalShortcutsPortal;
  const auto evdev = ShortcutMechanism::Evdev;
  const auto binding = ShortcutMechanism::CompositorBinding;
  struct Case {
    bool virtual_keyboard;
    bool remote_desktop;
    std::optional<std::string> shortcut_portal;
    bool readable_keyboard;
    InputMechanisms mechanisms;
  } cases[] = {
      {true, false, std::nullopt, true, {vk, evdev, {}}},
      {true, false, std::nullopt, false, {vk, binding, {}}},
      {false, false, std::nullopt, true, {clip, evdev, {}}},
      {false, false, std::nullopt, false, {clip, binding, {}}},
      // GNOME and KDE: the remote desktop portal types unless the compositor has the
      // virtual keyboard, which wins.
      {false, true, std::nullopt, false, {rd, binding, {}}},
      {false, true, std::nullopt, true, {rd, evdev, {}}},
      {true, true, std::nullopt, false, {vk, binding, {}}},
      // A bound global shortcut wins over readable keyboards; without a key it still is
      // what delivers the trigger once the user chooses one.
      {false, true, "Ctrl+Space", true, {rd, gs, "Ctrl+Space"}},
      {false, true, "", false, {rd, gs, ""}},
      {true, false, "Meta+D", false, {vk, gs, "Meta+D"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.virtual_keyboard << c.remote_desktop
                                      << c.shortcut_portal.value_or("-") << c.readable_keyboard);
    std::vector<std::pair<SettingsPane, bool>> panes;
    WaylandProbes probes{
        [&c]() -> Result<bool> { return c.virtual_keyboard; }, [&c] { return c.readable_keyboard; },
        [&c]() -> Result<bool> { return c.remote_desktop; }, [&c] { return c.shortcut_portal; }};
    auto permissions = make_wayland_permissions(
        [&panes](SettingsPane pane, bool granted) { panes.emplace_back(pane, granted); }, probes);
    EXPECT_EQ(permissions->input_mechanisms(), c.mechanisms);
    // The clipboard and the compositor's binding always remain: recording is never refused.
    EXPECT_TRUE(permissions->accessibility_trusted());
    EXPECT_TRUE(permissions->request_accessibility_access());
    EXPECT_TRUE(permissions->listen_event_access());
    permissions->request_all();
    EXPECT_EQ(panes, (std::vector<std::pair<SettingsPane, bool>>{
                         {SettingsPane::Microphone, true},
                         {SettingsPane::InputMonitoring, c.mechanisms.shortcut != binding},
                         {SettingsPane::Accessibility, c.mechanisms.typing != clip}}));
  }
}

TEST(WaylandPermissions, CompositorAskedUntilItAnswersKeyboardsEveryTime) {
  int compositor_asked = 0;
  int keyboards_asked = 0;
  bool compositor_up = false;
  bool readable = false;
  WaylandProbes probes{[&]() -> Result<bool> {
                         ++compositor_asked;
                         if (!compositor_up) return fail("no Wayland compositor to connect to");
                         return true;
                       },
                       [&] {
                         ++keyboards_asked;
                         return readable;
                       },
                       {},
                       {}};
  auto permissions = make_wayland_permissions({}, probes);
  EXPECT_EQ(permissions->input_mechanisms().typing, TypingMechanism::Clipboard);
  compositor_up = true;
  EXPECT_EQ(permissions->input_mechanisms().typing, TypingMechanism::VirtualKeyboard);
  compositor_up = false;  // what it offers does not change while it runs
  EXPECT_EQ(permissions->input_mechanisms().typing, TypingMechanism::VirtualKeyboard);
  EXPECT_EQ(compositor_asked, 2);

  // The user joined the input group (or installed the udev rule) meanwhile.
  EXPECT_EQ(permissions->input_mechanisms().shortcut, ShortcutMechanism::CompositorBinding);
  readable = true;
  EXPECT_EQ(permissions->input_mechanisms().shortcut, ShortcutMechanism::Evdev);
  EXPECT_EQ(keyboards_asked, 5);
}

TEST(WaylandPermissions, PortalAskedUntilItAnswersOnlyWithoutAVirtualKeyboard) {
  int portal_asked = 0;
  bool virtual_keyboard = true;
  Result<bool> portal = fail("the desktop portal did not answer");
  WaylandProbes probes{[&]() -> Result<bool> { return virtual_keyboard; },
                       [] { return false; },
                       [&] {
                         ++portal_asked;
                         return portal;
                       },
                       {}};
  // The virtual keyboard types: the portal is not asked at all.
  EXPECT_EQ(make_wayland_permissions({}, probes)->input_mechanisms().typing,
            TypingMechanism::VirtualKeyboard);
  EXPECT_EQ(portal_asked, 0);

  virtual_keyboard = false;
  auto permissions = make_wayland_permissions({}, probes);
  EXPECT_EQ(permissions->input_mechanisms().typing, TypingMechanism::Clipboard);
  portal = true;
  EXPECT_EQ(permissions->input_mechanisms().typing, TypingMechanism::RemoteDesktopPortal);
  portal = false;  // the typer chose at start: an answer is kept
  EXPECT_EQ(permissions->input_mechanisms().typing, TypingMechanism::RemoteDesktopPortal);
  EXPECT_EQ(portal_asked, 2);
}

TEST(WaylandPermissions, OnlyEventDevicesWithKeyboardKeysCount) {
  TempDir dir("mirvo-input");
  EXPECT_FALSE(has_readable_keyboard(dir.path()));
  EXPECT_FALSE(has_readable_keyboard(dir / "missing"));
  std::ofstream(dir / "event0") << "not a device";  // opens, but answers no device query
  ASSERT_EQ(::mkfifo((dir / "event1").c_str(), 0600), 0);
  EXPECT_FALSE(has_readable_keyboard(dir.path()));
}

TEST(SessionPermissions, WaylandSessionAsksTheCompositor) {
  TempDir runtime("mirvo-runtime");
  EnvGuard type("XDG_SESSION_TYPE", std::string("wayland"));
  EnvGuard display("WAYLAND_DISPLAY", (runtime / "no-compositor").string());
  auto permissions = make_session_permissions();
  EXPECT_EQ(permissions->input_mechanisms().typing, TypingMechanism::Clipboard)
      << "no compositor answers: nothing types, the clipboard takes the text";
  EXPECT_TRUE(permissions->accessibility_trusted());
  // The desktop's global shortcut, as the application passes it on.
  auto with_portal =
      make_session_permissions({}, [] { return std::optional<std::string>("Ctrl+Space"); });
  EXPECT_EQ(with_portal->input_mechanisms().shortcut, ShortcutMechanism::GlobalShortcutsPortal);
  EXPECT_EQ(with_portal->input_mechanisms().portal_trigger, "Ctrl+Space");

  type.set(std::string("x11"));
  EXPECT_EQ(make_session_permissions()->input_mechanisms(), InputMechanisms{});
}

}  // namespace
}  // namespace mirvo::linux_backend
