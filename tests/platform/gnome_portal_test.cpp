// The desktop portals of a real GNOME desktop (mutter 43 without a screen, GNOME's portal
// back end 43), as far as they go without a person: the app's portal code runs as the
// desktop's user (kde_portal_probe, which is not tied to KDE), a Qt text field on mutter shows
// what arrives, and the desktop's dialog is answered through the accessibility bus as a
// screen reader would (gnome_portal_dialog).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/gnome_desktop.h"
#include "support/wait_until.h"
#include "typing_target.h"

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kSample = "Olá, você já está aí? Ação, pão e maçã.";

class GnomePortals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_desktop({}); }
  // The desktop with a keyboard plugged in (gnome_keyboard), as every real one has.
  static void start_desktop(const GnomeDesktopOptions& options) {
    auto started = GnomeDesktop::start(options);
    if (!started) return;
    desktop = new GnomeDesktop(std::move(*started));
    keyboard = new ChildProcess(as_user(MIRVO_GNOME_KEYBOARD, {}, true));
    if (keyboard->read_line(30s) != "ready") keyboard_error = "no keyboard: " + desktop->logs();
  }
  static void TearDownTestSuite() {
    delete keyboard;
    keyboard = nullptr;
    keyboard_error.clear();
    delete desktop;
    desktop = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(desktop, nullptr) << GnomeDesktop::start_error();
    ASSERT_EQ(keyboard_error, "");
  }

  // `program` as the desktop's user with `args`; its log lines go to the test's standard
  // error.
  static ChildProcess as_user(const std::string& program, const std::vector<std::string>& args,
                              bool input = false) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.err = Output::inherit;
    options.input_pipe = input;
    return ChildProcess(desktop->user_command(argv), options);
  }
  static ChildProcess probe(const std::vector<std::string>& args) {
    return as_user(MIRVO_KDE_PORTAL_PROBE, args);
  }

  // The child's next line.
  static std::string line(ChildProcess& child) {
    return child.read_line(30s).value_or("(nothing; desktop:" + desktop->logs() + ")");
  }

  // A Qt text field on mutter, focused, as a Wayland client, in the locale the app's session
  // would give it (C.UTF-8, whose compose table is en_US.UTF-8's).
  static std::optional<TypingTarget> open_field() {
    Environment environment = desktop->client_environment();
    environment.set["QT_QPA_PLATFORM"] = "wayland";
    environment.set["LANG"] = "C.UTF-8";
    return TypingTarget::open(environment);
  }

  // Answers GNOME's dialog once it is up, as the user would: its switch and "Share", or
  // "Cancel" (through the accessibility bus).
  static bool answer_dialog(bool allow) {
    ChildProcess dialog = as_user(MIRVO_GNOME_PORTAL_DIALOG, {}, true);
    auto press = [&](const std::string& widget) {
      return dialog.send_line(widget) && dialog.read_line(10s) == "done";
    };
    if (!allow) return wait_until([&] { return press("button _Cancel Cancel"); }, 30s);
    // "Share" takes clicks once the switch is on.
    return wait_until([&] { return press("switch Allow remote interaction"); }, 30s) &&
           wait_until([&] { return press("button _Share Share"); }, 30s);
  }

  struct Answered {
    bool allow;
    std::string text;
    std::string arrives;
    std::string outcome;  // the probe's last line
  };
  // The app makes its typer, which asks the desktop at once; the user answers GNOME's dialog
  // (the test presses its switch and "Share", or "Cancel", through the accessibility bus),
  // the dialog goes, the field has the keyboard again, and then the app types a text. On the
  // command line (`mirvo type`), the text is typed as soon as the desktop answers instead.
  static void answer_and_type(const Answered& c, bool command_line = false) {
    SCOPED_TRACE(c.text);
    auto field = open_field();
    ASSERT_TRUE(field.has_value()) << desktop->logs();
    ChildProcess typed = as_user(MIRVO_KDE_PORTAL_PROBE,
                                 {command_line ? "type-waiting" : "type-later", c.text}, true);
    EXPECT_EQ(line(typed), "mechanism the remote desktop portal");
    ASSERT_TRUE(answer_dialog(c.allow)) << desktop->logs();
    if (!command_line) {
      ASSERT_TRUE(wait_until([&] { return field->focused() == true; }, 30s));
      ASSERT_TRUE(typed.send_line("type"));
    }
    EXPECT_EQ(line(typed), c.outcome);
    EXPECT_EQ(field->wait_for(c.arrives, 20000), c.arrives);
    EXPECT_EQ(typed.wait(30s), c.outcome == "typed" ? 0 : 1);
  }

  static GnomeDesktop* desktop;
  static ChildProcess* keyboard;
  static std::string keyboard_error;
};

GnomeDesktop* GnomePortals::desktop = nullptr;
ChildProcess* GnomePortals::keyboard = nullptr;
std::string GnomePortals::keyboard_error;

// GNOME 43 has no global shortcut portal: the app learns it at once and says so (it then
// takes keys from evdev or a custom shortcut of the desktop calling `mirvo trigger`).
TEST_F(GnomePortals, TheGlobalShortcutPortalIsUnavailable) {
  auto bound = probe({"shortcuts", "0"});
  EXPECT_EQ(line(bound), "state unavailable");
  EXPECT_EQ(line(bound), "trigger ");
  EXPECT_EQ(bound.wait(30s), 1);
}

// GNOME asks the user at every remote desktop session (its portal 43 gives no restore token):
// Start shows the desktop's dialog. The app's typer does not wait for the answer: the text
// fails at once, nothing of it is typed (the application puts it on the clipboard), and the
// session ends with the typer.
TEST_F(GnomePortals, TypingFailsAtOnceWhileTheDesktopAsksTheUser) {
  auto field = open_field();
  ASSERT_TRUE(field.has_value()) << desktop->logs();

  auto typed = probe({"type", kSample});
  EXPECT_EQ(line(typed), "mechanism the remote desktop portal");
  EXPECT_EQ(line(typed),
            "failed RemoteDesktop portal: the desktop is still asking whether the app may type; "
            "the text was not typed after 0 bytes");
  EXPECT_EQ(typed.wait(30s), 1);
  EXPECT_TRUE(wait_until(
      [] {
        return desktop->log("portal").find("remote desktop session owned by") !=
                   std::string::npos &&
               desktop->log("portal").find("' closed") != std::string::npos;
      },
      20s))
      << desktop->log("portal");
  EXPECT_EQ(field->content(), "");
}

// mutter, as KWin, finds no key for a keysym its layout lacks and drops it: on "us" the typer
// stops before "á" and says so (the application puts the rest on the clipboard).
TEST_F(GnomePortals, OnceAllowedTheTyperTypesAsFarAsTheLayoutGoes) {
  answer_and_type({true, kSample, "Ol",
                   "failed RemoteDesktop portal: the desktop's keyboard layout cannot type U+00E1 "
                   "(á); the text from there on was not typed after 2 bytes"});
}

// `mirvo type` waits for the user's answer and types at once: the keys reach the field the
// dialog gave the keyboard back to.
TEST_F(GnomePortals, TheCommandLineTypesAsSoonAsTheUserAllowed) {
  answer_and_type({true, "Hello, world", "Hello, world", "typed"}, true);
}

// The user refuses: the text fails at once, and the typer does not ask again at every
// dictation.
TEST_F(GnomePortals, AfterTheUserRefusedNothingIsTyped) {
  answer_and_type({false, "Hello", "",
                   "failed RemoteDesktop portal: the user did not allow typing; restart the app "
                   "to be asked again after 0 bytes"});
}

// mutter on the Brazilian layout (ABNT2): Portuguese's accents go as dead keys and the letter,
// and the field joins them through its compose table.
class GnomePortalsOnTheBrazilianLayout : public GnomePortals {
 protected:
  static void SetUpTestSuite() { start_desktop({.keyboard_layout = "br"}); }
};

TEST_F(GnomePortalsOnTheBrazilianLayout, OnceAllowedPortugueseArrivesWhole) {
  answer_and_type({true, kSample, kSample, "typed"});
}

// Caps Lock locked in the desktop (by a Caps_Lock keysym through the typer's session) turns
// the case of every letter the portal types, as on KDE Plasma: mutter presses the key of each
// keysym at its level and the lock applies as to the user's own keys. GNOME offers the typer
// no way to see the lock (see remote_desktop_typer.h); this shows what the user gets.
TEST_F(GnomePortalsOnTheBrazilianLayout, CapsLockLockedInTheDesktopTurnsTheCaseOfLetters) {
  auto field = open_field();
  ASSERT_TRUE(field.has_value()) << desktop->logs();
  ChildProcess locked = as_user(MIRVO_KDE_PORTAL_PROBE, {"caps-lock", "Hello, Olá! Ação 1?"});
  ASSERT_TRUE(answer_dialog(true)) << desktop->logs();
  EXPECT_EQ(line(locked), "caps lock not told");
  EXPECT_EQ(line(locked), "typed");
  EXPECT_EQ(field->wait_for("hELLO, oLÁ! aÇÃO 1?", 20000), "hELLO, oLÁ! aÇÃO 1?");
  EXPECT_EQ(locked.wait(30s), 0);
}

// What the desktop's clipboard holds, as a Wayland application of the user reads it; none
// when it could not be read.
std::optional<std::string> clipboard_text(const GnomeDesktop& desktop) {
  ChildProcess paste(desktop.user_command({"wl-paste", "--no-newline"}));
  if (paste.wait(10s) != 0) return std::nullopt;
  return paste.out();
}

// mutter with XWayland, as GNOME runs it: it has no data control, but it hands the clipboard
// of an X11 client to its Wayland applications even while that client has no focus. The app
// holds the clipboard as the X11 selection of a connection of its own.
class GnomePortalsWithXWayland : public GnomePortals {
 protected:
  static void SetUpTestSuite() { start_desktop({.keyboard_layout = {}, .x11 = true}); }
};

TEST_F(GnomePortalsWithXWayland, AnUntypedTextOnTheClipboardReachesWaylandApplications) {
  const std::string text = "Olá, mundo 😀\nsegunda linha";
  auto copied = as_user(MIRVO_KDE_PORTAL_PROBE, {"copy", text}, true);
  EXPECT_EQ(line(copied), "copied");
  EXPECT_TRUE(wait_until([&] { return clipboard_text(*desktop) == text; }, 10s))
      << clipboard_text(*desktop).value_or("(none)");
  ASSERT_TRUE(copied.send_line("done"));
  EXPECT_EQ(copied.wait(30s), 0);
}

// What the "us" layout cannot type is pasted through that clipboard with Shift+Insert: the
// whole text arrives, and the clipboard holds again what the user had copied before.
TEST_F(GnomePortalsWithXWayland, WhatTheLayoutCannotTypeIsPastedAndTheUserClipboardIsPutBack) {
  // The user's clipboard: a text a Wayland application copied (wl-copy serves it from then
  // on; its server stays in the background with the outputs it got: it gets none).
  ChildOptions quiet;
  quiet.out = Output::discard;
  quiet.err = Output::discard;
  ChildProcess copy(desktop->user_command({"wl-copy", "copiado antes"}), quiet);
  ASSERT_EQ(copy.wait(10s), 0);
  ASSERT_TRUE(wait_until([] { return clipboard_text(*desktop) == "copiado antes"; }, 10s))
      << clipboard_text(*desktop).value_or("(none)");

  auto field = open_field();
  ASSERT_TRUE(field.has_value()) << desktop->logs();
  const std::string text = "Olá, mundo 😀 e ação!";
  // As in a dictation: the app asks at start, the user answers, the field has the keyboard
  // again, and then a text comes.
  ChildProcess typed = as_user(MIRVO_KDE_PORTAL_PROBE, {"type-pasting-later", text}, true);
  EXPECT_EQ(line(typed), "mechanism the remote desktop portal");
  ASSERT_TRUE(answer_dialog(true)) << desktop->logs();
  ASSERT_TRUE(wait_until([&] { return field->focused() == true; }, 30s));
  ASSERT_TRUE(typed.send_line("type"));
  EXPECT_EQ(line(typed), "typed");
  EXPECT_EQ(field->wait_for(text, 20000), text);
  // Served by the app now, as long as it runs.
  EXPECT_TRUE(wait_until([] { return clipboard_text(*desktop) == "copiado antes"; }, 10s))
      << clipboard_text(*desktop).value_or("(none)");
  ASSERT_TRUE(typed.send_line("done"));
  EXPECT_EQ(typed.wait(30s), 0);
}

}  // namespace
}  // namespace mirvo::testing
