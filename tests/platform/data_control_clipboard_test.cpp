// The clipboard held through the compositor's data control, on headless sway: read back with
// wl-paste (a data control client too) and pasted into a Wayland text field with the user's
// keyboard.
#include "platform/wayland/data_control_clipboard.h"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/child_process.h"
#include "support/wait_until.h"
#include "support/wayland_desktop.h"
#include "typing_samples.h"
#include "typing_target.h"
#include "wayland_env.h"
#include "wayland_keyboard.h"

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;
using linux_backend::DataControlClipboard;

ChildOptions client_options() {
  ChildOptions options;
  options.environment = g_wayland->client_environment();
  return options;
}

// What the clipboard holds for another client; none when it is empty or unreadable.
std::optional<std::string> clipboard_text() {
  ChildProcess paste({"wl-paste", "--no-newline"}, client_options());
  if (!paste.error().empty() || paste.wait(10s) != 0) return std::nullopt;
  return paste.out();
}

// The types the clipboard offers, one per line.
std::string clipboard_types() {
  ChildProcess paste({"wl-paste", "--list-types"}, client_options());
  if (!paste.error().empty() || paste.wait(10s) != 0) return {};
  return paste.out();
}

bool clipboard_becomes(const std::optional<std::string>& expected) {
  return wait_until([&] { return clipboard_text() == expected; }, 10s);
}

// Another client copies `text` (or empties the clipboard with none) and stays in the
// background serving it, as wl-copy does.
bool other_client_copies(const std::optional<std::string>& text) {
  std::vector<std::string> argv = {"wl-copy"};
  if (text) {
    argv.insert(argv.end(), {"--", *text});
  } else {
    argv.emplace_back("--clear");
  }
  // It leaves a process behind that keeps its outputs open: nothing is read from them.
  ChildOptions options = client_options();
  options.out = Output::discard;
  options.err = Output::discard;
  ChildProcess copy(argv, options);
  return copy.error().empty() && copy.wait(10s) == 0;
}

std::unique_ptr<DataControlClipboard> connect_clipboard() {
  auto clipboard = DataControlClipboard::connect();
  EXPECT_TRUE(clipboard) << clipboard.error();
  return clipboard ? std::move(*clipboard) : nullptr;
}

// Shift+Insert with the user's keyboard: the paste key of Qt, GTK and terminals alike.
Status press_shift_insert() {
  UserKeyboard& user = *g_user_keyboard;
  const bool sent = user.set_key(KEY_LEFTSHIFT, true) && user.tap(KEY_INSERT);
  if (!user.set_key(KEY_LEFTSHIFT, false) || !sent) return fail("the paste key was not sent");
  return {};
}

TEST(DataControlClipboard, TextReachesWaylandReadersByteForByte) {
  auto clipboard = connect_clipboard();
  ASSERT_TRUE(clipboard);
  // Each text replaces the one before.
  const std::string texts[] = {kSample, "😀👍🏽🇧🇷", "primeira linha\nsegunda\n",
                               "depois"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    clipboard->set_text(text);
    EXPECT_TRUE(clipboard_becomes(text)) << clipboard_text().value_or("<empty>");
  }
  const std::string types = clipboard_types();
  for (const char* type :
       {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"}) {
    EXPECT_NE(types.find(std::string(type) + "\n"), std::string::npos) << type << " in\n" << types;
  }
}

// Readers that stop reading a large text hold neither the clipboard nor the app: others are
// still served while one is stuck, and one that goes away (a write into a pipe without a
// reader) harms nothing.
TEST(DataControlClipboard, ReadersThatStopReadingBlockNothing) {
  auto clipboard = connect_clipboard();
  ASSERT_TRUE(clipboard);
  const std::string large(4u << 20, 'a');
  clipboard->set_text(large);
  ASSERT_TRUE(
      wait_until([] { return clipboard_types().find("UTF8_STRING") != std::string::npos; }, 10s));

  // Its output is never read past the first bytes: it stops reading once the pipes between
  // are full.
  ChildProcess stuck({"wl-paste", "--no-newline"}, client_options());
  ASSERT_TRUE(stuck.error().empty()) << stuck.error();
  ASSERT_TRUE(wait_until(
      [&stuck] {
        stuck.read_line(10ms);
        return !stuck.out().empty();
      },
      10s));
  clipboard->set_text("depois");
  EXPECT_TRUE(clipboard_becomes("depois")) << clipboard_text().value_or("<empty>");

  clipboard->set_text(large);
  ASSERT_TRUE(clipboard_becomes(large));
  ChildProcess gone({"sh", "-c", "wl-paste --no-newline | head -c 10"}, client_options());
  ASSERT_TRUE(gone.error().empty()) << gone.error();
  ASSERT_EQ(gone.wait(10s), 0) << gone.err();
  EXPECT_EQ(gone.out(), std::string(10, 'a'));
  clipboard->set_text("por fim");
  EXPECT_TRUE(clipboard_becomes("por fim")) << clipboard_text().value_or("<empty>");

  // Gone with a transfer still under way.
  clipboard.reset();
}

// The typing target as a native Wayland client of the test's compositor.
std::optional<TypingTarget> open_wayland_target() {
  Environment env = g_wayland->client_environment();
  env.set["QT_QPA_PLATFORM"] = "wayland";
  return TypingTarget::open(env);
}

TEST(DataControlClipboard, PasteIntoAFocusedFieldThenWhatTheClipboardHeldBefore) {
  auto target = open_wayland_target();
  ASSERT_TRUE(target.has_value()) << "the Wayland typing target did not get the focus";
  auto clipboard = connect_clipboard();
  ASSERT_TRUE(clipboard);
  const std::string text = "Olá, 🎉 mundo";

  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: the clipboard is empty
    bool set_by_us;
  };
  const Case cases[] = {
      {"another client's text", "antes", false},
      {"the text this clipboard set", "anterior\ncom duas linhas", true},
      {"an empty clipboard", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.set_by_us) {
      clipboard->set_text(*c.before);
    } else {
      ASSERT_TRUE(other_client_copies(c.before));
    }
    ASSERT_TRUE(clipboard_becomes(c.before));
    ASSERT_TRUE(target->clear());

    const Status pasted = clipboard->paste(text, press_shift_insert, 10s);
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_TRUE(target->arrival_of(text, 10s)) << target->content().value_or("<no answer>");
    EXPECT_TRUE(clipboard_becomes(c.before)) << clipboard_text().value_or("<empty>");
  }
}

TEST(DataControlClipboard, PasteThatNothingTakesLeavesTheTextOnTheClipboard) {
  auto clipboard = connect_clipboard();
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(other_client_copies("antes"));
  ASSERT_TRUE(clipboard_becomes("antes"));
  bool pressed = false;
  const Status pasted = clipboard->paste(
      "ninguém colou",
      [&pressed]() -> Status {
        pressed = true;
        return {};
      },
      300ms);
  EXPECT_TRUE(pressed);
  ASSERT_FALSE(pasted);
  EXPECT_NE(pasted.error().find("no application took the pasted text"), std::string::npos)
      << pasted.error();
  EXPECT_TRUE(clipboard_becomes("ninguém colou")) << clipboard_text().value_or("<empty>");
}

TEST(DataControlClipboard, PasteKeyThatFailsIsTheError) {
  auto clipboard = connect_clipboard();
  ASSERT_TRUE(clipboard);
  const Status pasted =
      clipboard->paste("sem tecla", []() -> Status { return fail("no key could be sent"); });
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "no key could be sent");
  EXPECT_TRUE(clipboard_becomes("sem tecla")) << clipboard_text().value_or("<empty>");
}

// The clipboard changes while the text waits to be pasted: the new content stays, not what
// the clipboard held before, and the paste ends without waiting for its limit.
TEST(DataControlClipboard, ClipboardChangedDuringThePasteIsLeftAlone) {
  auto clipboard = connect_clipboard();
  ASSERT_TRUE(clipboard);
  struct Case {
    const char* name;
    std::function<Status()> change;
    std::string after;
  };
  const Case cases[] = {
      {"another client copies",
       []() -> Status {
         if (!other_client_copies("outro")) return fail("wl-copy failed");
         return {};
       },
       "outro"},
      {"this clipboard gets another text",
       [&clipboard]() -> Status {
         clipboard->set_text("outro texto");
         return {};
       },
       "outro texto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(other_client_copies("antes"));
    ASSERT_TRUE(clipboard_becomes("antes"));
    const Status pasted = clipboard->paste("o ditado", c.change, 10s);
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error(), "the clipboard changed before an application took the text");
    EXPECT_TRUE(clipboard_becomes(c.after)) << clipboard_text().value_or("<empty>");
  }
}

// A compositor that went away: a paste says so without sending the paste key or waiting, and
// texts put on the clipboard later are dropped with one log line.
TEST(DataControlClipboard, CompositorGoneFailsSoftly) {
  auto other = WaylandDesktop::start();
  ASSERT_TRUE(other.has_value()) << WaylandDesktop::start_error();
  auto clipboard = DataControlClipboard::connect(other->wayland_display());
  ASSERT_TRUE(clipboard) << clipboard.error();
  std::mutex mutex;
  std::vector<std::string> lines;
  set_log_sink([&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  });
  other.reset();  // stops that compositor

  bool pressed = false;
  const Status pasted = (*clipboard)
                            ->paste(
                                "perdido",
                                [&pressed]() -> Status {
                                  pressed = true;
                                  return {};
                                },
                                10min);
  ASSERT_FALSE(pasted);
  EXPECT_FALSE(pressed);
  EXPECT_EQ(pasted.error(),
            "the clipboard is not available: the connection to the Wayland compositor was lost");
  (*clipboard)->set_text("um");
  (*clipboard)->set_text("dois");
  clipboard->reset();
  set_log_sink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "clipboard: the connection to the Wayland compositor was lost\n",
                       "clipboard: the text was not put on the clipboard: the connection to the "
                       "Wayland compositor was lost\n"}));
}

TEST(DataControlClipboard, NoCompositorIsAnError) {
  auto clipboard = DataControlClipboard::connect("/nonexistent/wayland-9");
  ASSERT_FALSE(clipboard);
  EXPECT_EQ(clipboard.error(), "no Wayland compositor to connect to");
}

}  // namespace
}  // namespace mirvo::testing
