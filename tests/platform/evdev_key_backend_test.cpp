#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/input/tap_logic.h"
#include "core/log.h"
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

TEST(KeyBackend, WaylandWithoutReadableKeyboardsStaysReadyForTheKeyBindings) {
  if (!open_keyboards().empty()) GTEST_SKIP() << "this machine has a readable keyboard";
  testing::EnvGuard type("XDG_SESSION_TYPE", "wayland");
  testing::EnvGuard display("WAYLAND_DISPLAY", "wayland-1");
  std::vector<std::string> lines;
  set_log_sink([&](const std::string& line) { lines.push_back(line); });
  auto channel = make_channel();
  auto runtime = std::make_shared<SharedInputRuntime>(FnTrigger{}, channel.sender);
  auto tap = make_input_taps()->install_keyboard_tap(runtime);
  set_log_sink(nullptr);
  // A failed tap would put the app in its "grant the permission" state and retry it every
  // two seconds, although `mirvo trigger` works: the tap is there, waiting for a keyboard.
  ASSERT_TRUE(tap.has_value()) << tap.error();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("key bindings"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("mirvo trigger"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace mirvo::linux_backend
