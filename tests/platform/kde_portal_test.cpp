// The desktop portals of a real KDE Plasma desktop (KWin without a screen), as far as they go
// without a person: the app's portal code runs as the desktop's user (kde_portal_probe) and
// the test drives the desktop from outside — the global shortcut service activates the
// shortcut as a key would, its settings change the key as the user would, and a Wayland text
// field on KWin shows what the remote desktop portal typed.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/kde_desktop.h"
#include "support/wait_until.h"
#include "typing_target.h"

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;

// The shortcut group KDE keeps for the app: it gets no app id from this portal version and
// names the group after the session token.
constexpr const char* kComponent = "/component/Mirvo";

class KdePortals : public ::testing::Test {
 protected:
  // The probe may read the key states, as the installed app may through its .desktop file.
  static void SetUpTestSuite() {
    start_desktop({.keyboard_layout = "", .keystate_client = MIRVO_KDE_PORTAL_PROBE});
  }
  static void start_desktop(const KdeDesktopOptions& options) {
    if (auto started = KdeDesktop::start(options)) desktop = new KdeDesktop(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }
  void SetUp() override { ASSERT_NE(desktop, nullptr) << KdeDesktop::start_error(); }

  // The probe as the desktop's user, with `environment` ("NAME=value") added; its log lines go
  // to the test's standard error.
  static ChildProcess probe(const std::vector<std::string>& args,
                            const std::vector<std::string>& environment = {},
                            bool input_pipe = false) {
    std::vector<std::string> argv = environment;
    argv.push_back(MIRVO_KDE_PORTAL_PROBE);
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.err = Output::inherit;
    options.input_pipe = input_pipe;
    return ChildProcess(desktop->user_command(argv), options);
  }

  // The probe's next line.
  static std::string line(ChildProcess& child) {
    return child.read_line(30s).value_or("(nothing; desktop:" + desktop->logs() + ")");
  }

  // A call to the desktop's global shortcut service; its answer, one string.
  static std::string global_accel(const std::string& path, const std::string& method,
                                  const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {
        "dbus-send", "--session", "--print-reply", "--dest=org.kde.kglobalaccel", path, method};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(desktop->user_command(argv));
    std::string answer;
    while (auto l = child.read_line(10s)) answer += *l + "\n";
    EXPECT_EQ(child.wait(10s), 0) << method << ": " << child.err();
    return answer;
  }

  // A Qt text field on KWin, focused, as a Wayland client; `locale` as LANG when given.
  static std::optional<TypingTarget> open_field(const std::string& locale = {}) {
    Environment environment = desktop->client_environment();
    environment.set["QT_QPA_PLATFORM"] = "wayland";
    if (!locale.empty()) environment.set["LANG"] = locale;
    return TypingTarget::open(environment);
  }

  static KdeDesktop* desktop;
};

KdeDesktop* KdePortals::desktop = nullptr;

TEST_F(KdePortals, TheShortcutIsBoundToTheTriggerAndItsActivationPressesIt) {
  auto bound = probe({"shortcuts", "60"});
  ASSERT_EQ(line(bound), "state bound");
  EXPECT_EQ(line(bound), "trigger Ctrl+Space");

  // What a press of Ctrl+Space does inside KWin: the service activates the app's shortcut.
  global_accel(kComponent, "org.kde.kglobalaccel.Component.invokeShortcut", {"string:dictate"});
  EXPECT_EQ(line(bound), "command TriggerPressed");
}

TEST_F(KdePortals, TheKeyTheUserChoseInTheDesktopIsKeptAtTheNextStart) {
  {
    auto first = probe({"shortcuts", "0"});
    ASSERT_EQ(line(first), "state bound");
    EXPECT_EQ(line(first), "trigger Ctrl+Space");
    EXPECT_EQ(first.wait(30s), 0);
  }
  // The user gives the shortcut Ctrl+Alt+F12 in the desktop's settings (Qt's key code).
  global_accel("/kglobalaccel", "org.kde.KGlobalAccel.setForeignShortcut",
               {"array:string:Mirvo,dictate,Mirvo,Ditar", "array:int32:218103867"});
  auto second = probe({"shortcuts", "0"});
  ASSERT_EQ(line(second), "state bound");
  EXPECT_EQ(line(second), "trigger Ctrl+Alt+F12");
  EXPECT_EQ(second.wait(30s), 0);

  // One group for the app, whatever the number of starts.
  const std::string components =
      global_accel("/kglobalaccel", "org.kde.KGlobalAccel.allComponents");
  std::size_t count = 0;
  for (std::size_t at = 0; (at = components.find(kComponent, at)) != std::string::npos; ++at) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << components;
}

TEST_F(KdePortals, TextTypedThroughTheRemoteDesktopPortalReachesAWaylandField) {
  auto field = open_field();
  ASSERT_TRUE(field.has_value()) << desktop->logs();

  auto typed = probe({"type", "Hello, world"});
  EXPECT_EQ(line(typed), "mechanism the remote desktop portal");
  EXPECT_EQ(line(typed), "typed");
  EXPECT_EQ(field->wait_for("Hello, world", 20000), "Hello, world");
  EXPECT_EQ(typed.wait(30s), 0);

  // KWin's layout here is "us": the portal cannot type "á" and would drop it without a word.
  // The typer stops before it and says so; the application puts the rest on the clipboard.
  ASSERT_TRUE(field->clear());
  auto accented = probe({"type", "Olá, mundo"});
  EXPECT_EQ(line(accented), "mechanism the remote desktop portal");
  EXPECT_EQ(line(accented),
            "failed RemoteDesktop portal: the desktop's keyboard layout cannot type U+00E1 (á); "
            "the text from there on was not typed after 2 bytes");
  EXPECT_EQ(field->wait_for("Ol", 20000), "Ol");
  EXPECT_EQ(accented.wait(30s), 1);
}

// What the desktop's clipboard holds, as a Wayland application of the user reads it; none
// when it could not be read.
std::optional<std::string> clipboard_text(const KdeDesktop& desktop) {
  ChildProcess paste(desktop.user_command({"wl-paste", "--no-newline"}));
  if (paste.wait(10s) != 0) return std::nullopt;
  return paste.out();
}

// A text the application could not type reaches the user's Wayland applications on the
// clipboard. The app's windows run through XWayland and never have the focus, and KWin takes
// no clipboard from an XWayland window without it: the app holds the clipboard as a Wayland
// client of its own (data control).
TEST_F(KdePortals, AnUntypedTextOnTheClipboardReachesWaylandApplications) {
  const std::string text = "Olá, mundo 😀\nsegunda linha";
  auto copied = probe({"copy", text}, {}, true);
  EXPECT_EQ(line(copied), "copied");
  EXPECT_TRUE(wait_until([&] { return clipboard_text(*desktop) == text; }, 10s))
      << clipboard_text(*desktop).value_or("(none)");
  ASSERT_TRUE(copied.send_line("done"));
  EXPECT_EQ(copied.wait(30s), 0);
}

// The application holds a clipboard of its own (KWin offers data control) and pastes through
// it, with Shift+Insert, what the "us" layout cannot type: the whole text arrives, and the
// clipboard holds again what the user had copied before.
TEST_F(KdePortals, WhatTheLayoutCannotTypeIsPastedAndTheUserClipboardIsPutBack) {
  auto field = open_field();
  ASSERT_TRUE(field.has_value()) << desktop->logs();
  // The user's clipboard: a text another application copied (wl-copy serves it from then on).
  // (Its server stays in the background with the outputs it got: it gets none.)
  ChildOptions quiet;
  quiet.out = Output::discard;
  quiet.err = Output::discard;
  ChildProcess copy(desktop->user_command({"wl-copy", "copiado antes"}), quiet);
  ASSERT_EQ(copy.wait(10s), 0);
  ASSERT_EQ(clipboard_text(*desktop), "copiado antes");

  const std::string text = "Olá, mundo 😀 e ação!";
  auto typed = probe({"type-pasting", text}, {}, true);
  EXPECT_EQ(line(typed), "mechanism the remote desktop portal");
  EXPECT_EQ(line(typed), "typed");
  EXPECT_EQ(field->wait_for(text, 20000), text);
  // Served by the app now, as long as it runs.
  EXPECT_EQ(clipboard_text(*desktop), "copiado antes");
  ASSERT_TRUE(typed.send_line("done"));
  EXPECT_EQ(typed.wait(30s), 0);
}

// KWin on the Brazilian layout (ABNT2), where Portuguese's accented vowels are typed with dead
// keys: the typer sends the dead key and the letter, and the field joins them through the
// compose table of its locale, which the app shares as in a real session (C.UTF-8 here, whose
// table is en_US.UTF-8's).
class KdePortalsOnTheBrazilianLayout : public KdePortals {
 protected:
  static void SetUpTestSuite() {
    start_desktop({.keyboard_layout = "br", .keystate_client = MIRVO_KDE_PORTAL_PROBE});
  }
  static constexpr const char* kLocale = "C.UTF-8";
};

TEST_F(KdePortalsOnTheBrazilianLayout, PortugueseArrivesWholeThroughDeadKeys) {
  auto field = open_field(kLocale);
  ASSERT_TRUE(field.has_value()) << desktop->logs();

  struct Case {
    std::string text;
    std::string arrives;
    std::string outcome;  // the probe's last line
  };
  const std::string sample = "Olá, você já está aí? Ação, pão e maçã.";
  const Case cases[] = {
      {sample, sample, "typed"},
      // No dead key of br gives the double acute: the text stops there, as on any layout.
      {"Ação, ő!", "Ação, ",
       "failed RemoteDesktop portal: the desktop's keyboard layout cannot type U+0151 (ő); the "
       "text from there on was not typed after 8 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(field->clear());
    auto typed = probe({"type", c.text}, {std::string("LANG=") + kLocale});
    EXPECT_EQ(line(typed), "mechanism the remote desktop portal");
    EXPECT_EQ(line(typed), c.outcome);
    EXPECT_EQ(field->wait_for(c.arrives, 20000), c.arrives);
    EXPECT_EQ(typed.wait(30s), c.outcome == "typed" ? 0 : 1);
  }
}

// Caps Lock locked in the desktop (by a Caps_Lock keysym through the typer's session): the
// desktop presses the key of each keysym at its level and the lock applies to it as to the
// user's own keys. KWin tells the lock to the probe (its .desktop file asks for the key
// states) and the typer sends the other case of each letter the lock turns, those typed with
// a dead key too, so the text arrives as said; nothing of it stays once the lock is off.
TEST_F(KdePortalsOnTheBrazilianLayout, CapsLockLockedInTheDesktopLeavesTheTextAsSaid) {
  auto field = open_field(kLocale);
  ASSERT_TRUE(field.has_value()) << desktop->logs();
  // Letters of both cases, with and without dead keys, ç (a letter key of its own on br), and
  // keys the lock leaves alone (digits, punctuation).
  const std::string samples[] = {"Olá, você já está aí? Ação, pão e maçã.", "Hello, ÀÉÇ 1?"};
  for (const std::string& sample : samples) {
    SCOPED_TRACE(sample);
    ASSERT_TRUE(field->clear());
    auto locked = probe({"caps-lock", sample}, {std::string("LANG=") + kLocale});
    EXPECT_EQ(line(locked), "caps lock locked");
    EXPECT_EQ(line(locked), "typed");
    EXPECT_EQ(field->wait_for(sample, 20000), sample);
    EXPECT_EQ(locked.wait(30s), 0);
  }

  const std::string sample = samples[0];
  ASSERT_TRUE(field->clear());
  auto unlocked = probe({"type", sample}, {std::string("LANG=") + kLocale});
  EXPECT_EQ(line(unlocked), "mechanism the remote desktop portal");
  EXPECT_EQ(line(unlocked), "typed");
  EXPECT_EQ(field->wait_for(sample, 20000), sample);
  EXPECT_EQ(unlocked.wait(30s), 0);
}

// The same on "us": the case is right up to the first character the layout lacks, where the
// text stops as without the lock.
TEST_F(KdePortals, CapsLockLockedInTheDesktopLeavesTheTextAsSaid) {
  auto field = open_field("C.UTF-8");
  ASSERT_TRUE(field.has_value()) << desktop->logs();
  const std::string sample = "Olá, você já está aí? Ação, pão e maçã.";
  auto locked = probe({"caps-lock", sample}, {"LANG=C.UTF-8"});
  EXPECT_EQ(line(locked), "caps lock locked");
  EXPECT_EQ(line(locked),
            "failed RemoteDesktop portal: the desktop's keyboard layout cannot type U+00E1 (á); "
            "the text from there on was not typed after 2 bytes");
  EXPECT_EQ(field->wait_for("Ol", 20000), "Ol");
  EXPECT_EQ(locked.wait(30s), 1);
}

}  // namespace
}  // namespace mirvo::testing
