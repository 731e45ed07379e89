// Typing through the remote desktop portal, against the stand-in portal service on a private
// session bus: the keysyms in order, the user's permission kept and reused through restore
// tokens, a refusal leaving the text to the clipboard, a text that never waits for the user's
// answer, sessions the desktop ends, and texts typed only as far as the desktop's keymap goes.
#include <gtest/gtest.h>
#include <QDBusConnection>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/portal/remote_desktop_typer.h"
#include "private_bus.h"
#include "support/child_process.h"
#include "support/wait_until.h"

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;

class PortalTyping : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink([this](const std::string& line) {
      std::lock_guard lock(logs_mutex);
      logs.push_back(line);
    });
    if (auto started = PrivateBus::start()) bus.emplace(std::move(*started));
    ASSERT_TRUE(bus.has_value()) << "dbus-daemon did not start";
  }
  void TearDown() override {
    set_log_sink(nullptr);
    if (HasFailure()) {
      for (const auto& l : logs) std::fprintf(stderr, "log: %s\n", l.c_str());
    }
  }

  void start_portal(std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {MIRVO_PORTAL_STANDIN};
    argv.insert(argv.end(), options.begin(), options.end());
    ChildOptions child;
    child.environment.set["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
    child.input_pipe = true;
    portal = std::make_unique<ChildProcess>(argv, child);
    ASSERT_EQ(portal->read_line(20s), "ready") << portal->err();
  }

  // A typer that waits up to 20 s for a start under way, unless `adjust` says otherwise.
  Result<std::unique_ptr<TextInserter>> make_typer(
      std::optional<std::string> token = {},
      const std::function<void(portal::RemoteDesktopTyping&)>& adjust = {}) {
    static std::atomic<int> count{0};
    portal::RemoteDesktopTyping typing;
    typing.app_id = "mirvo-recorder";
    typing.restore_token = std::move(token);
    typing.store_token = [this](const std::string& t) {
      std::lock_guard lock(stored_mutex);
      stored.push_back(t);
    };
    typing.answer_limit = 60s;
    typing.session_wait = 20s;
    if (adjust) adjust(typing);
    return portal::make_remote_desktop_typer(
        QDBusConnection::connectToBus(QString::fromStdString(bus->address()),
                                      QStringLiteral("mirvo-typing-test-%1").arg(++count)),
        std::move(typing));
  }

  std::string line() { return portal->read_line(20s).value_or("(nothing)"); }

  // The keysym lines of `count` characters: each pressed, then released.
  std::vector<std::string> keysym_lines(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < 2 * count; ++i) lines.push_back(line());
    return lines;
  }

  static std::vector<std::string> typed(const std::vector<std::uint32_t>& keysyms) {
    std::vector<std::string> lines;
    for (const std::uint32_t k : keysyms) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%x", k);
      lines.push_back(std::string("Keysym ") + hex + " 1");
      lines.push_back(std::string("Keysym ") + hex + " 0");
    }
    return lines;
  }

  bool logged(const std::string& text) {
    std::lock_guard lock(logs_mutex);
    for (const auto& l : logs) {
      if (l.starts_with(text)) return true;
    }
    return false;
  }

  std::size_t stored_count() {
    std::lock_guard lock(stored_mutex);
    return stored.size();
  }

  std::optional<PrivateBus> bus;
  std::unique_ptr<ChildProcess> portal;
  std::mutex stored_mutex;
  std::vector<std::string> stored;  // tokens arrive on the typer's thread
  std::mutex logs_mutex;
  std::vector<std::string> logs;
};

// As the application makes it: a text waits only a moment for a start under way.
void short_wait(portal::RemoteDesktopTyping& typing) { typing.session_wait = 100ms; }

TEST_F(PortalTyping, TypesEachCharacterAsAKeysymAndKeepsThePermission) {
  start_portal();
  auto typer = make_typer();
  ASSERT_TRUE(typer.has_value()) << typer.error();
  EXPECT_EQ(line(), "Register mirvo-recorder");

  const std::string text = "olá\r\nA😀\t";
  auto first = (*typer)->insert_text(text);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(line().starts_with("CreateSession /org/freedesktop/portal/desktop/session/"));
  EXPECT_EQ(line(), "SelectDevices types=1 persist_mode=2 restore_token=(none)");
  EXPECT_EQ(line(), "Start");
  EXPECT_EQ(keysym_lines(7), typed({0x6f, 0x6c, 0xe1, 0xff0d, 0x41, 0x101f600, 0xff09}));
  // The token is handed over on the typer's thread, as the session starts.
  ASSERT_TRUE(wait_until([this] { return stored_count() == 1; }));
  EXPECT_EQ(stored, std::vector<std::string>{"token-1"});

  // The same session types the next text, across pieces, in order.
  std::string longer(60, 'a');
  longer += "ç\n";
  ASSERT_TRUE((*typer)->insert_text(longer).has_value());
  std::vector<std::uint32_t> expected(60, 0x61);
  expected.push_back(0xe7);
  expected.push_back(0xff0d);
  EXPECT_EQ(keysym_lines(expected.size()), typed(expected));
  {
    std::lock_guard lock(logs_mutex);
    for (const auto& l : logs) EXPECT_EQ(l.find("token-1"), std::string::npos) << l;
  }

  // At the next start the stored token goes with the request, and the new one is stored.
  typer->reset();
  EXPECT_TRUE(line().starts_with("Close /org/freedesktop/portal/desktop/session/"));
  auto again = make_typer(stored.back());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(line(), "Register mirvo-recorder");
  ASSERT_TRUE((*again)->insert_text("z").has_value());
  (void)line();  // CreateSession
  EXPECT_EQ(line(), "SelectDevices types=1 persist_mode=2 restore_token=token-1");
  EXPECT_EQ(line(), "Start");
  EXPECT_EQ(keysym_lines(1), typed({0x7a}));
  ASSERT_TRUE(wait_until([this] { return stored_count() == 2; }));
  EXPECT_EQ(stored, (std::vector<std::string>{"token-1", "token-2"}));
}

TEST_F(PortalTyping, ARefusalFailsWithoutTypingAndIsNotAskedAgain) {
  start_portal({"--start-response=1"});
  auto typer = make_typer();
  ASSERT_TRUE(typer.has_value()) << typer.error();
  EXPECT_EQ(line(), "Register mirvo-recorder");
  auto typed_text = (*typer)->insert_text("olá");
  ASSERT_FALSE(typed_text.has_value());
  EXPECT_NE(typed_text.error().find("the user did not allow typing"), std::string::npos)
      << typed_text.error();
  EXPECT_EQ((*typer)->typed_before_failure(), 0u);
  (void)line();  // CreateSession
  (void)line();  // SelectDevices
  EXPECT_EQ(line(), "Start");
  EXPECT_TRUE(line().starts_with("Close /org/freedesktop/portal/desktop/session/"));
  EXPECT_TRUE(stored.empty());

  // The next dictation goes to the clipboard at once: no new question.
  EXPECT_FALSE((*typer)->insert_text("de novo").has_value());
  ASSERT_TRUE(portal->send_line("close"));
  EXPECT_EQ(line(), "done close");
}

TEST_F(PortalTyping, WithoutTheInterfaceThereIsNoTyper) {
  for (const bool with_portal : {true, false}) {
    SCOPED_TRACE(with_portal);
    if (with_portal) start_portal({"--without-remote-desktop", "--without-registry"});
    auto typer = make_typer();
    ASSERT_FALSE(typer.has_value());
    EXPECT_TRUE(typer.error().starts_with("no remote desktop portal: ")) << typer.error();
    portal.reset();
  }
}

TEST_F(PortalTyping, WhileTheDesktopAsksTheTextFailsAtOnceAndTheNextOneTypesAfterTheAnswer) {
  start_portal({"--hold-start"});
  // The session starts when the typer is made, before any text.
  auto typer = make_typer({}, short_wait);
  ASSERT_TRUE(typer.has_value()) << typer.error();
  EXPECT_EQ(line(), "Register mirvo-recorder");
  EXPECT_TRUE(line().starts_with("CreateSession "));
  EXPECT_EQ(line(), "SelectDevices types=1 persist_mode=2 restore_token=(none)");
  EXPECT_EQ(line(), "Start");

  // The desktop shows its question for as long as the user takes: the text does not wait
  // for the answer (that would end in "no answer" after the answer limit).
  for (const char* text : {"olá", "de novo"}) {
    auto typed_text = (*typer)->insert_text(text);
    ASSERT_FALSE(typed_text.has_value());
    EXPECT_NE(typed_text.error().find("the desktop is still asking whether the app may type"),
              std::string::npos)
        << typed_text.error();
    EXPECT_EQ((*typer)->typed_before_failure(), 0u);
  }

  ASSERT_TRUE(portal->send_line("answer-start 0"));
  EXPECT_EQ(line(), "done answer-start 0");
  ASSERT_TRUE(wait_until([this] { return stored_count() == 1; }));
  ASSERT_TRUE((*typer)->insert_text("ok").has_value());
  // No new session was asked for: the keys come next.
  EXPECT_EQ(keysym_lines(2), typed({0x6f, 0x6b}));
}

TEST_F(PortalTyping, ARefusalGivenLaterLeavesEveryTextToTheClipboard) {
  start_portal({"--hold-start"});
  auto typer = make_typer({}, short_wait);
  ASSERT_TRUE(typer.has_value()) << typer.error();
  for (int i = 0; i < 4; ++i) (void)line();  // Register, CreateSession, SelectDevices, Start
  ASSERT_TRUE(portal->send_line("answer-start 1"));
  EXPECT_EQ(line(), "done answer-start 1");
  EXPECT_TRUE(line().starts_with("Close /org/freedesktop/portal/desktop/session/"));
  for (const char* text : {"olá", "de novo"}) {
    auto typed_text = (*typer)->insert_text(text);
    ASSERT_FALSE(typed_text.has_value());
    EXPECT_NE(typed_text.error().find("the user did not allow typing"), std::string::npos)
        << typed_text.error();
  }
  // Nothing more was asked of the desktop.
  ASSERT_TRUE(portal->send_line("close"));
  EXPECT_EQ(line(), "done close");
}

// The user answers only after the typer gave up waiting: no session is left open, and the
// permission given is used at the next start.
TEST_F(PortalTyping, AnAnswerAfterTheLimitIsKeptForTheNextStart) {
  start_portal({"--hold-start"});
  auto typer = make_typer({}, [](portal::RemoteDesktopTyping& typing) {
    short_wait(typing);
    typing.answer_limit = 3s;
  });
  ASSERT_TRUE(typer.has_value()) << typer.error();
  for (int i = 0; i < 4; ++i) (void)line();  // Register, CreateSession, SelectDevices, Start
  ASSERT_TRUE(wait_until(
      [this] { return logged("RemoteDesktop portal: no answer from the desktop within 3 s"); }));
  EXPECT_TRUE(line().starts_with("Close /org/freedesktop/portal/desktop/session/"));
  ASSERT_TRUE(portal->send_line("answer-start 0"));
  EXPECT_EQ(line(), "done answer-start 0");
  ASSERT_TRUE(wait_until([this] { return stored_count() == 1; }));

  // The next text starts a session with it (the desktop needs no question then).
  auto given_up = (*typer)->insert_text("a");
  ASSERT_FALSE(given_up.has_value());
  EXPECT_NE(given_up.error().find("still asking"), std::string::npos) << given_up.error();
  EXPECT_TRUE(line().starts_with("CreateSession "));
  EXPECT_EQ(line(), "SelectDevices types=1 persist_mode=2 restore_token=token-1");
  EXPECT_EQ(line(), "Start");
}

// The desktop ends the session with its Closed signal (the user took the permission back), or
// forgets it without a word (it restarted): the next text starts a new session with the kept
// permission. While that new start waits for the user, texts fail at once; once it is up, a
// text types again.
TEST_F(PortalTyping, ASessionTheDesktopEndsIsStartedAgainForALaterText) {
  struct Case {
    const char* command;
    bool signalled;
  };
  for (const Case& c : {Case{"close", true}, Case{"drop", false}}) {
    SCOPED_TRACE(c.command);
    start_portal({"--hold-start"});
    {
      std::lock_guard lock(stored_mutex);
      stored.clear();
    }
    auto typer = make_typer({}, short_wait);
    ASSERT_TRUE(typer.has_value()) << typer.error();
    for (int i = 0; i < 4; ++i) (void)line();  // Register, CreateSession, SelectDevices, Start
    ASSERT_TRUE(portal->send_line("answer-start 0"));
    EXPECT_EQ(line(), "done answer-start 0");
    ASSERT_TRUE(wait_until([this] { return stored_count() == 1; }));
    ASSERT_TRUE((*typer)->insert_text("a").has_value());
    EXPECT_EQ(keysym_lines(1), typed({0x61}));

    ASSERT_TRUE(portal->send_line(c.command));
    EXPECT_EQ(line(), std::string("done ") + c.command);
    if (c.signalled) {
      ASSERT_TRUE(wait_until([this] { return logged("RemoteDesktop portal: the desktop ended"); }));
    } else {
      // Only typing finds out.
      auto lost = (*typer)->insert_text("bc");
      ASSERT_FALSE(lost.has_value());
      EXPECT_NE(lost.error().find("typing failed"), std::string::npos) << lost.error();
      EXPECT_EQ((*typer)->typed_before_failure(), 0u);
    }

    auto waiting = (*typer)->insert_text("bc");
    ASSERT_FALSE(waiting.has_value());
    EXPECT_NE(waiting.error().find("still asking"), std::string::npos) << waiting.error();
    EXPECT_TRUE(line().starts_with("CreateSession "));
    EXPECT_EQ(line(), "SelectDevices types=1 persist_mode=2 restore_token=token-1");
    EXPECT_EQ(line(), "Start");
    ASSERT_TRUE(portal->send_line("answer-start 0"));
    EXPECT_EQ(line(), "done answer-start 0");
    ASSERT_TRUE(wait_until([this] { return stored_count() == 2; }));
    ASSERT_TRUE((*typer)->insert_text("bc").has_value());
    EXPECT_EQ(keysym_lines(2), typed({0x62, 0x63}));
    typer->reset();
    portal.reset();
  }
}

// A small keymap of the desktop: what it types, with the keysyms its keys carry; ã with a
// dead key.
std::shared_ptr<const portal::KeysymsByCharacter> small_keymap() {
  return std::make_shared<const portal::KeysymsByCharacter>(
      portal::KeysymsByCharacter{{U'o', {0x6f}},
                                 {U'l', {0x6c}},
                                 {U'a', {0x61}},
                                 {U'z', {0x7a}},
                                 {U' ', {0x20}},
                                 {U'\r', {0xff0d}},
                                 {U'€', {0x20ac /* EuroSign */}},
                                 {U'ç', {0xe7}},
                                 {U'ã', {0xfe53 /* dead_tilde */, 0x61}}});
}

TEST_F(PortalTyping, TypesOnlyUpToTheFirstCharacterTheKeymapLacks) {
  start_portal();
  auto typer = make_typer(
      {}, [](portal::RemoteDesktopTyping& t) { t.keymap = [] { return small_keymap(); }; });
  ASSERT_TRUE(typer.has_value()) << typer.error();
  for (int i = 0; i < 4; ++i) (void)line();  // Register, CreateSession, SelectDevices, Start
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::uint32_t> keysyms;  // what goes to the desktop
    std::size_t typed_bytes;             // after a failure
    const char* missing;                 // in the error; none: the text is typed whole
  };
  const std::string sixty(60, 'a');
  const Case cases[] = {
      {"a character of the keymap's own keysym", "ç €", {0xe7, 0x20, 0x20ac}, 0, nullptr},
      {"stops at the first missing one", "olá ola", {0x6f, 0x6c}, 2, "U+00E1 (á)"},
      {"missing first", "álo", {}, 0, "U+00E1 (á)"},
      {"CR LF is one Return", "lo\r\n😀", {0x6c, 0x6f, 0xff0d}, 4, "U+1F600 (😀)"},
      {"a line feed types with Return", "a\nz", {0x61, 0xff0d, 0x7a}, 0, nullptr},
      {"a tab is checked like the rest", "a\tz", {0x61}, 1, "U+0009"},
      {"ill-formed UTF-8",
       "ol\xff"
       "a",
       {0x6f, 0x6c},
       2,
       "U+FFFD"},
      {"across pieces", sixty + "Ω", std::vector<std::uint32_t>(60, 0x61), 60, "U+03A9 (Ω)"},
      {"a dead key and its letter", "lã", {0x6c, 0xfe53, 0x61}, 0, nullptr},
      {"stops after a character typed with a dead key",
       "çãΩ",
       {0xe7, 0xfe53, 0x61},
       4,
       "U+03A9 (Ω)"},
      {"a dead key and its letter after a full piece", std::string(48, 'a') + "ão",
       [] {
         std::vector<std::uint32_t> keys(48, 0x61);
         keys.insert(keys.end(), {0xfe53, 0x61, 0x6f});
         return keys;
       }(),
       0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto typed_text = (*typer)->insert_text(c.text);
    if (c.missing) {
      ASSERT_FALSE(typed_text.has_value());
      EXPECT_NE(typed_text.error().find(std::string("cannot type ") + c.missing), std::string::npos)
          << typed_text.error();
      EXPECT_EQ((*typer)->typed_before_failure(), c.typed_bytes);
    } else {
      ASSERT_TRUE(typed_text.has_value()) << typed_text.error();
    }
    // Nothing after the typed part: the next keys are those of a following "z".
    ASSERT_TRUE((*typer)->insert_text("z").has_value());
    std::vector<std::uint32_t> expected = c.keysyms;
    expected.push_back(0x7a);
    EXPECT_EQ(keysym_lines(expected.size()), typed(expected));
  }
}

// With a clipboard to paste through, the rest of a text from its first character the keymap
// lacks is pasted with one Shift+Insert after the typed part, instead of being left over.
TEST_F(PortalTyping, TheRestFromTheFirstCharacterTheKeymapLacksIsPasted) {
  start_portal();
  struct Paste {
    std::vector<std::string> rests;
    bool press = true;  // whether the clipboard presses the key
    bool taken = true;  // whether an application took the text
  };
  auto paste = std::make_shared<Paste>();
  auto typer = make_typer({}, [paste](portal::RemoteDesktopTyping& t) {
    t.keymap = [] { return small_keymap(); };
    t.paste = [paste](const std::string& rest, const std::function<Status()>& press_paste) {
      paste->rests.push_back(rest);
      if (paste->press) {
        if (auto pressed = press_paste(); !pressed) return pressed;
      }
      if (!paste->taken) return Status(fail("nothing took the text"));
      return Status();
    };
  });
  ASSERT_TRUE(typer.has_value()) << typer.error();
  for (int i = 0; i < 4; ++i) (void)line();  // Register, CreateSession, SelectDevices, Start
  const std::vector<std::string> shift_insert = {"Keysym 0xffe1 1", "Keysym 0xff63 1",
                                                 "Keysym 0xff63 0", "Keysym 0xffe1 0"};

  // Typed up to "á", the rest pasted: the whole text is in.
  ASSERT_TRUE((*typer)->insert_text("olá 😀 ola").has_value());
  EXPECT_EQ(keysym_lines(2), typed({0x6f, 0x6c}));
  for (const auto& expected : shift_insert) EXPECT_EQ(line(), expected);
  ASSERT_EQ(paste->rests.size(), 1u);
  EXPECT_EQ(paste->rests.back(), "á 😀 ola");

  // A text that starts with such a character is pasted whole.
  ASSERT_TRUE((*typer)->insert_text("😀").has_value());
  for (const auto& expected : shift_insert) EXPECT_EQ(line(), expected);
  EXPECT_EQ(paste->rests.back(), "😀");

  // Nothing took the pasted text: the typer fails where the keymap stopped, so the
  // application keeps the rest.
  paste->taken = false;
  auto typed_text = (*typer)->insert_text("lo€Ωz");
  ASSERT_FALSE(typed_text.has_value());
  EXPECT_NE(typed_text.error().find("cannot type U+03A9 (Ω), and pasting the text from there on "
                                    "failed: nothing took the text"),
            std::string::npos)
      << typed_text.error();
  EXPECT_EQ((*typer)->typed_before_failure(), 5u);
  EXPECT_EQ(keysym_lines(3), typed({0x6c, 0x6f, 0x20ac}));
  for (const auto& expected : shift_insert) EXPECT_EQ(line(), expected);
  EXPECT_EQ(paste->rests.back(), "Ωz");

  // A text the keymap types whole is not pasted.
  ASSERT_TRUE((*typer)->insert_text("lã").has_value());
  EXPECT_EQ(keysym_lines(3), typed({0x6c, 0xfe53, 0x61}));
  EXPECT_EQ(paste->rests.size(), 3u);
}

TEST_F(PortalTyping, WithoutAKeymapReaderEveryCharacterGoesAsItsKeysymAndALineSaysSo) {
  start_portal();
  auto typer = make_typer({}, [](portal::RemoteDesktopTyping& t) { t.keymap = nullptr; });
  ASSERT_TRUE(typer.has_value()) << typer.error();
  for (int i = 0; i < 4; ++i) (void)line();  // Register, CreateSession, SelectDevices, Start
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE((*typer)->insert_text("á€").has_value());
    EXPECT_EQ(keysym_lines(2), typed({0xe1, 0x10020ac}));
  }
  std::lock_guard lock(logs_mutex);
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string& l) {
                            return l.find("characters its layout lacks may be lost") !=
                                   std::string::npos;
                          }),
            1);
}

// A desktop whose seat has no keyboard yet sends no keymap: it would drop every keysym, so
// nothing is sent and the whole text is reported untyped (the application copies it).
TEST_F(PortalTyping, ADesktopWithoutAKeyboardGetsNoKeysAndTheTextIsUntyped) {
  start_portal();
  auto typer =
      make_typer({}, [](portal::RemoteDesktopTyping& t) { t.keymap = [] { return nullptr; }; });
  ASSERT_TRUE(typer.has_value()) << typer.error();
  for (int i = 0; i < 4; ++i) (void)line();  // Register, CreateSession, SelectDevices, Start
  auto typed_text = (*typer)->insert_text("olá");
  ASSERT_FALSE(typed_text.has_value());
  EXPECT_NE(typed_text.error().find("the desktop has no keyboard yet"), std::string::npos)
      << typed_text.error();
  EXPECT_EQ((*typer)->typed_before_failure(), 0u);
  // Nothing was sent: the portal's next line is the session's end, no key before it.
  typer->reset();
  EXPECT_TRUE(line().starts_with("Close ")) << "a key reached the portal";
}

// `mirvo type`, in a Wayland session whose compositor offers no virtual keyboard, types
// through the portal and, being a command line, waits for the user's answer.
TEST_F(PortalTyping, TheCommandLineWaitsForTheAnswer) {
  start_portal({"--hold-start"});
  ChildOptions options;
  options.environment.set["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
  options.environment.set["XDG_SESSION_TYPE"] = "wayland";
  options.environment.set["WAYLAND_DISPLAY"] = "/nonexistent/wayland-0";
  ChildProcess cli({MIRVO_CLI, "type", "olá"}, options);
  ASSERT_TRUE(cli.error().empty()) << cli.error();
  EXPECT_EQ(line(), "Register mirvo-recorder");
  EXPECT_TRUE(line().starts_with("CreateSession "));
  (void)line();  // SelectDevices
  EXPECT_EQ(line(), "Start");
  ASSERT_TRUE(portal->send_line("answer-start 0"));
  EXPECT_EQ(line(), "done answer-start 0");
  EXPECT_EQ(keysym_lines(3), typed({0x6f, 0x6c, 0xe1}));
  EXPECT_EQ(cli.wait(20s), 0) << cli.err();
  EXPECT_NE(cli.err().find("typing through the remote desktop portal"), std::string::npos)
      << cli.err();
}

}  // namespace
}  // namespace mirvo::testing
