/*
 * Checks how the environment decides the session kind, and what follows from it: the Qt platform
 * string and the way text is typed. Detection and the Qt choice are mostly tested with plain
 * values; the remaining tests set the real variables through EnvGuard before calling the code that
 * reads them.
 */
#include "platform/session.h"

#include <gtest/gtest.h>

#include "platform/backends.h"
#include "support/env_guard.h"

namespace mirvo::linux_backend {
namespace {

using testing::EnvGuard;

TEST(Session, DetectedFromTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> wayland_display;
    std::optional<std::string> session_type;
    SessionKind expected;
  };
  // The session type decides when it says x11 or wayland: "wayland-1" with "x11" is still X11, and
  // "wayland" without a display is Wayland. With "tty" or no type, a display name means Wayland
  // and its absence X11.
  const Case cases[] = {
      {"nothing set", std::nullopt, std::nullopt, SessionKind::X11},
      {"an X11 session", std::nullopt, "x11", SessionKind::X11},
      {"a Wayland session", "wayland-0", "wayland", SessionKind::Wayland},
      {"a Wayland session without the socket's name", std::nullopt, "wayland",
       SessionKind::Wayland},
      {"a compositor started from a console", "wayland-1", "tty", SessionKind::Wayland},
      {"a compositor named, session type unknown", "wayland-1", std::nullopt, SessionKind::Wayland},
      {"a compositor nested in an X11 session", "wayland-1", "x11", SessionKind::X11},
      {"a console", std::nullopt, "tty", SessionKind::X11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_session(SessionEnvironment{c.wayland_display, c.session_type}), c.expected);
  }
}

// An empty string must come out as nullopt, since a present but empty display name could pass for
// a compositor.
TEST(Session, EmptyVariablesCountAsUnset) {
  EnvGuard display("WAYLAND_DISPLAY", "");
  EnvGuard type("XDG_SESSION_TYPE", "");
  const SessionEnvironment env = session_environment();
  EXPECT_FALSE(env.wayland_display.has_value());
  EXPECT_FALSE(env.session_type.has_value());
  EXPECT_EQ(detect_session(), SessionKind::X11);
}

// The returned value is a platform list to set, xcb tried first; nullopt means leave Qt's choice
// alone. An empty user setting counts as none.
TEST(Session, QtRunsThroughXWaylandUnlessTheUserChoseAPlatform) {
  EXPECT_EQ(qt_platform_for(SessionKind::Wayland, std::nullopt), "xcb;wayland");
  EXPECT_EQ(qt_platform_for(SessionKind::Wayland, ""), "xcb;wayland");
  EXPECT_EQ(qt_platform_for(SessionKind::Wayland, "wayland"), std::nullopt);
  EXPECT_EQ(qt_platform_for(SessionKind::X11, std::nullopt), std::nullopt);
  EXPECT_EQ(qt_platform_for(SessionKind::X11, "offscreen"), std::nullopt);
}

// A Wayland session with no compositor to type through: nothing is typed and nothing is
// claimed typed, so the application hands the whole text over on the clipboard.
TEST(Session, WaylandWithoutAVirtualKeyboardTypesNothing) {
  EnvGuard type("XDG_SESSION_TYPE", "wayland");
  EnvGuard display("WAYLAND_DISPLAY", "/nonexistent/wayland-9");
  auto choice = choose_text_inserter();
  EXPECT_TRUE(choice.mechanism.empty());
  EXPECT_FALSE(choice.reason.empty());
  // Empty text succeeds even here, as there is nothing to type; "olá" below fails with zero
  // characters typed.
  EXPECT_TRUE(choice.inserter->insert_text(""));
  auto typed = choice.inserter->insert_text("olá");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), "Accessibility permission is required to type text");
  EXPECT_EQ(choice.inserter->typed_before_failure(), 0u);
}

TEST(Session, X11TypesThroughXTest) {
  EnvGuard type("XDG_SESSION_TYPE", "x11");
  EXPECT_EQ(choose_text_inserter().mechanism, "XTest");
}

}  // namespace
}  // namespace mirvo::linux_backend
