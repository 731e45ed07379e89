#include <gtest/gtest.h>

#include <string>

#include "core/input/tap_logic.h"
#include "platform/backends.h"
#include "platform/evdev/key_reader.h"
#include "platform/linux/input_taps.h"
#include "support/env_guard.h"

namespace mirvo::linux_backend {
namespace {

TEST(KeyBackend, ChosenBySessionAndReadableKeyboards) {
  struct Case {
    SessionKind session;
    bool keyboard_readable;
    KeyBackend expected;
  };
  const Case cases[] = {
      {SessionKind::X11, false, KeyBackend::XInput2},
      {SessionKind::X11, true, KeyBackend::XInput2},  // the X server passes every key on
      {SessionKind::Wayland, true, KeyBackend::Evdev},
      {SessionKind::Wayland, false, KeyBackend::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.session) * 2 + (c.keyboard_readable ? 1 : 0));
    EXPECT_EQ(choose_key_backend(c.session, c.keyboard_readable), c.expected);
  }
}

TEST(KeyBackend, WaylandWithoutReadableKeyboardsPointsToTheKeyBindings) {
  if (!open_keyboards().empty()) GTEST_SKIP() << "this machine has a readable keyboard";
  testing::EnvGuard type("XDG_SESSION_TYPE", "wayland");
  testing::EnvGuard display("WAYLAND_DISPLAY", "wayland-1");
  auto channel = make_channel();
  auto runtime = std::make_shared<SharedInputRuntime>(FnTrigger{}, channel.sender);
  auto tap = make_input_taps()->install_keyboard_tap(runtime);
  ASSERT_FALSE(tap.has_value());
  EXPECT_NE(tap.error().find("key bindings"), std::string::npos) << tap.error();
  EXPECT_NE(tap.error().find("mirvo trigger"), std::string::npos) << tap.error();
}

}  // namespace
}  // namespace mirvo::linux_backend
