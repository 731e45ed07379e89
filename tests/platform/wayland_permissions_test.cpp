// What a Wayland session tells the onboarding: the mechanisms its probes find, and the
// "granted" the permission help receives. Nothing is ever refused there.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/permissions.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace mirvo::linux_backend {
namespace {

using testing::EnvGuard;
using testing::TempDir;

TEST(WaylandPermissions, MechanismsAndPanesFollowTheProbes) {
  struct Case {
    bool virtual_keyboard;
    bool readable_keyboard;
    InputMechanisms mechanisms;
  } cases[] = {
      {true, true, {TypingMechanism::VirtualKeyboard, ShortcutMechanism::Evdev}},
      {true, false, {TypingMechanism::VirtualKeyboard, ShortcutMechanism::CompositorBinding}},
      {false, true, {TypingMechanism::Clipboard, ShortcutMechanism::Evdev}},
      {false, false, {TypingMechanism::Clipboard, ShortcutMechanism::CompositorBinding}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.virtual_keyboard) + std::to_string(c.readable_keyboard));
    std::vector<std::pair<SettingsPane, bool>> panes;
    WaylandProbes probes{[&c]() -> Result<bool> { return c.virtual_keyboard; },
                         [&c] { return c.readable_keyboard; }};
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
                         {SettingsPane::InputMonitoring, c.readable_keyboard},
                         {SettingsPane::Accessibility, c.virtual_keyboard}}));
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
                       }};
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

  type.set(std::string("x11"));
  EXPECT_EQ(make_session_permissions()->input_mechanisms(), InputMechanisms{});
}

}  // namespace
}  // namespace mirvo::linux_backend
