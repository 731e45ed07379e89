// Typing through the compositor's virtual keyboard into a Wayland client, on headless sway.
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "platform/backends.h"
#include "platform/wayland/virtual_keyboard_typer.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "typing_samples.h"
#include "typing_target.h"
#include "wayland_env.h"
#include "wayland_keyboard.h"

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;

// The typing target as a native Wayland client of the test's compositor.
std::optional<TypingTarget> open_wayland_target() {
  Environment env = g_wayland->client_environment();
  env.set["QT_QPA_PLATFORM"] = "wayland";
  return TypingTarget::open(env);
}

// What the target holds now, for a failure message.
std::string content_of(TypingTarget& target) { return target.content().value_or("<no answer>"); }

// The user's keyboard with "br,us", the second group (us) active and Caps Lock on: ";" and
// "q" type ";Q" there (on br the first would be "Ç").
const std::string kUserKeys = ";Q";

bool user_types(UserKeyboard& user) { return user.tap(KEY_SEMICOLON) && user.tap(KEY_Q); }

TEST(WaylandTyping, ExactWhateverTheUsersLayoutGroupAndCapsLock) {
  auto target = open_wayland_target();
  ASSERT_TRUE(target.has_value()) << "the Wayland typing target did not get the focus";
  UserKeyboard* user = g_user_keyboard;
  ASSERT_TRUE(user->lock(true, 1));
  ASSERT_TRUE(target->clear());
  ASSERT_TRUE(user_types(*user));
  ASSERT_TRUE(target->arrival_of(kUserKeys, 10s)) << content_of(*target);

  auto typer = linux_backend::make_virtual_keyboard_typer();
  ASSERT_TRUE(typer) << typer.error();
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"Portuguese sample", kSample},
      {"emoji", "😀👍🏽🇧🇷"},
      {"line breaks", "primeira linha\n\nterceira\r\nquarta\n"},
      {"1000 characters", thousand_characters()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(target->clear());
    const auto started = std::chrono::steady_clock::now();
    auto typed = (*typer)->insert_text(c.text);
    ASSERT_TRUE(typed) << typed.error();
    // "\r\n" arrives as the one line break it stands for.
    std::string expected = c.text;
    for (std::size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.erase(at, 1);
    const auto arrived = target->arrival_of(expected, 20s);
    ASSERT_TRUE(arrived) << content_of(*target);
    std::printf("[ figure ] typing %s (%zu bytes) through the virtual keyboard took %.1f ms\n",
                c.name, c.text.size(),
                std::chrono::duration<double, std::milli>(*arrived - started).count());
  }

  // The user's keyboard still types with its own layout, group and Caps Lock.
  ASSERT_TRUE(target->clear());
  ASSERT_TRUE(user_types(*user));
  EXPECT_TRUE(target->arrival_of(kUserKeys, 10s)) << content_of(*target);
}

TEST(WaylandTyping, EmptyTextTypesNothing) {
  auto typer = linux_backend::make_virtual_keyboard_typer();
  ASSERT_TRUE(typer) << typer.error();
  EXPECT_TRUE((*typer)->insert_text(""));
  EXPECT_EQ((*typer)->typed_before_failure(), 0u);
}

// `mirvo type` chooses the virtual keyboard in this session and says so.
TEST(WaylandTyping, CommandLineTypesThroughTheVirtualKeyboard) {
  auto target = open_wayland_target();
  ASSERT_TRUE(target.has_value()) << "the Wayland typing target did not get the focus";
  ASSERT_TRUE(target->clear());
  ChildOptions options;
  options.environment = g_wayland->client_environment();
  options.environment.unset = {"XDG_SESSION_TYPE"};
  ChildProcess mirvo({MIRVO_CLI_BINARY, "type", kSample}, options);
  ASSERT_TRUE(mirvo.error().empty()) << mirvo.error();
  ASSERT_EQ(mirvo.wait(30s), 0) << mirvo.err();
  EXPECT_NE(mirvo.err().find("typing through the Wayland virtual keyboard"), std::string::npos)
      << mirvo.err();
  EXPECT_TRUE(target->arrival_of(kSample, 10s)) << content_of(*target);
}

// A compositor that went away: nothing is claimed typed, and once it cannot be reached again
// the typer says so; with the compositor back it types again.
TEST(WaylandTyping, CompositorGoneNothingClaimedTyped) {
  auto other = WaylandDesktop::start();
  ASSERT_TRUE(other.has_value()) << WaylandDesktop::start_error();
  std::unique_ptr<TextInserter> typer;
  {
    EnvGuard display("WAYLAND_DISPLAY", other->wayland_display());
    auto made = linux_backend::make_virtual_keyboard_typer();
    ASSERT_TRUE(made) << made.error();
    typer = std::move(*made);
  }
  other.reset();  // stops that compositor
  auto typed = typer->insert_text(kSample);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), "CGEventCreateKeyboardEvent returned null");
  EXPECT_EQ(typer->typed_before_failure(), 0u);
  {
    EnvGuard display("WAYLAND_DISPLAY", "/nonexistent/wayland-9");
    typed = typer->insert_text(kSample);
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error(), "Accessibility permission is required to type text");
    EXPECT_EQ(typer->typed_before_failure(), 0u);
  }
  // This process's own desktop again.
  auto target = open_wayland_target();
  ASSERT_TRUE(target.has_value()) << "the Wayland typing target did not get the focus";
  ASSERT_TRUE(target->clear());
  typed = typer->insert_text(kSample);
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_TRUE(target->arrival_of(kSample, 10s)) << content_of(*target);
}

}  // namespace
}  // namespace mirvo::testing
