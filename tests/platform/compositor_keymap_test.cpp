// The compositor's keymap as a client of its own reads it, on headless sway: the user's
// keyboard ("br,us") gives br's first group, and a keyboard of another layout that becomes
// the active one sends its keymap to every client, without any focus. The typer of the
// remote desktop portal uses it.
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/portal/remote_desktop_typer.h"
#include "platform/wayland/compositor_keymap.h"
#include "private_bus.h"
#include "support/child_process.h"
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
  EXPECT_TRUE(types(reader, U'á'));   // with br's dead key
  EXPECT_FALSE(types(reader, U'`'));  // us has it, but only the first group counts
  EXPECT_TRUE(types(reader, U'\r'));
  EXPECT_TRUE(types(reader, U'\t'));
  // sway does not tell the Caps Lock state: the keysyms are those of an unlocked keyboard.
  EXPECT_FALSE(reader.caps_lock_locked().has_value());
  EXPECT_EQ(reader.current()->at(U'ç'), linux_backend::KeySequence{XKB_KEY_ccedilla});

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

// The portal typer with the keymap of the compositor it types into (a stand-in portal on a
// private bus does the typing): a letter with a mark goes with br's dead key, a character br
// lacks ends what is typed, and the rest is left to the application.
TEST(CompositorKeymap, ThePortalTyperStopsWhereTheLayoutEnds) {
  int argc = 1;
  char name[] = "platform_wayland_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  auto bus = PrivateBus::start();
  ASSERT_TRUE(bus.has_value()) << "dbus-daemon did not start";
  ChildOptions child;
  child.environment.set["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
  child.input_pipe = true;
  ChildProcess portal({MIRVO_PORTAL_STANDIN}, child);
  ASSERT_EQ(portal.read_line(20s), "ready") << portal.err();

  auto keymap = linux_backend::CompositorKeymap::connect();
  ASSERT_TRUE(keymap) << keymap.error();
  std::shared_ptr<const linux_backend::CompositorKeymap> reader = std::move(*keymap);
  ASSERT_TRUE(g_user_keyboard->tap(KEY_LEFTSHIFT));
  ASSERT_TRUE(wait_until([&] { return types(*reader, U'ç'); }));

  portal::RemoteDesktopTyping typing;
  typing.session_wait = 20s;
  typing.keymap = [reader] { return reader->current(); };
  auto typer = portal::make_remote_desktop_typer(
      QDBusConnection::connectToBus(QString::fromStdString(bus->address()),
                                    QStringLiteral("mirvo-typing-on-sway")),
      std::move(typing));
  ASSERT_TRUE(typer) << typer.error();
  // á with br's dead key; no dead key of br gives ő.
  const std::string text = "çáő!";
  auto typed = (*typer)->insert_text(text);
  ASSERT_FALSE(typed);
  EXPECT_NE(typed.error().find("cannot type U+0151 (ő)"), std::string::npos) << typed.error();
  EXPECT_EQ(text.substr(0, (*typer)->typed_before_failure()), "çá");
  std::vector<std::string> lines;
  for (;;) {
    auto line = portal.read_line(20s);
    ASSERT_TRUE(line.has_value());
    if (!line->starts_with("Keysym ")) continue;  // the registry, the session and its start
    lines.push_back(*line);
    if (lines.size() == 6) break;
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Keysym 0xe7 1", "Keysym 0xe7 0", "Keysym 0xfe51 1",
                                             "Keysym 0xfe51 0", "Keysym 0x61 1", "Keysym 0x61 0"}));
  // Nothing after it.
  typer->reset();
  auto next = portal.read_line(20s);
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->starts_with("Close ")) << *next;
}

TEST(CompositorKeymap, WithoutACompositorThereIsNone) {
  EnvGuard display("WAYLAND_DISPLAY", std::string("/nonexistent/wayland-socket"));
  auto keymap = linux_backend::CompositorKeymap::connect();
  ASSERT_FALSE(keymap);
  EXPECT_EQ(keymap.error(), "no Wayland compositor to connect to");
}

}  // namespace
}  // namespace mirvo::testing
