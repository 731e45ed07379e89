// The compositor's keymap as a client of its own reads it, on headless sway: the user's
// keyboard ("br,us") gives br's first group, and a keyboard of another layout that becomes
// the active one sends its keymap to every client, without any focus.
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/wayland/compositor_keymap.h"
#include "support/env_guard.h"
#include "support/wait_until.h"
#include "wayland_env.h"
#include "wayland_keyboard.h"

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;

// Whether the compositor's current keymap types `c`.
bool types(const linux_backend::CompositorKeymap& keymap, char32_t c) {
  const auto table = keymap.current();
  return table && table->count(c) == 1;
}

TEST(CompositorKeymap, FollowsTheLayoutOfTheActiveKeyboard) {
  auto keymap = linux_backend::CompositorKeymap::connect();
  ASSERT_TRUE(keymap) << keymap.error();
  const linux_backend::CompositorKeymap& reader = **keymap;

  // The user's keyboard makes itself the active one again.
  ASSERT_TRUE(g_user_keyboard->tap(KEY_LEFTSHIFT));
  ASSERT_TRUE(wait_until([&] { return types(reader, U'ç'); }));
  EXPECT_FALSE(types(reader, U'á'));  // a dead key on br
  EXPECT_FALSE(types(reader, U'`'));  // us has it, but only the first group counts
  EXPECT_TRUE(types(reader, U'\r'));
  EXPECT_TRUE(types(reader, U'\t'));

  // Another keyboard, with "us", in use: its keymap arrives.
  auto other = UserKeyboard::open("us");
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->tap(KEY_LEFTSHIFT));
  ASSERT_TRUE(wait_until([&] { return types(reader, U'`'); }));
  EXPECT_FALSE(types(reader, U'ç'));
  EXPECT_FALSE(types(reader, U'á'));

  // And back: the keymap follows each change.
  ASSERT_TRUE(g_user_keyboard->tap(KEY_LEFTSHIFT));
  ASSERT_TRUE(wait_until([&] { return types(reader, U'ç'); }));
  EXPECT_FALSE(types(reader, U'`'));
}

TEST(CompositorKeymap, WithoutACompositorThereIsNone) {
  EnvGuard display("WAYLAND_DISPLAY", std::string("/nonexistent/wayland-socket"));
  auto keymap = linux_backend::CompositorKeymap::connect();
  ASSERT_FALSE(keymap);
  EXPECT_EQ(keymap.error(), "no Wayland compositor to connect to");
}

}  // namespace
}  // namespace mirvo::testing
