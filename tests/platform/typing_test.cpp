/*
 * Types texts through the XTest typer into a text box in another process and compares what the box
 * then holds, byte for byte. A typical round clears the box, inserts the text, and polls the
 * content, because the target takes the keys in at its own pace. The tests that change layouts,
 * groups or locks take a snapshot of the keyboard before typing and compare it afterwards. Giving
 * borrowed keys back depends on this process's Qt event loop, so that comparison goes through
 * wait_for_keyboard, which runs it.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "desktop_env.h"
#include "keyboard_state.h"
#include "platform/x11/xtest_typer.h"
#include "typing_samples.h"
#include "typing_target.h"

namespace mirvo::testing {

using namespace std::chrono_literals;

namespace {

TEST(Typing, ArrivesByteExactInTheFocusedWindow) {
  auto target = TypingTarget::open();
  ASSERT_TRUE(target.has_value()) << "the typing target did not get the focus";
  auto typer = linux_backend::make_xtest_typer();
  struct Case {
    const char* name;
    std::string text;
  };
  // The cases include a thumb followed by a skin tone, two code points of four bytes each that
  // must arrive in order, and a blank line, which needs the same key twice in a row.
  const Case cases[] = {
      {"ASCII", "Hello, World! 0123456789 ~`!@#$%^&*()_+-=[]{}|;':\",./<>?"},
      {"accents", "ação ÇÃO naïve ß €"},
      {"emoji", "ok 😀👍🏽 fim"},
      {"blank line", "primeira linha\n\nterceira linha"},
      {"tab", "a\tb"},
      {"1000 characters", thousand_characters()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(target->clear());
    // Only insert_text is timed; the polling below, with its 50 ms steps, stays out of the figure.
    const auto started = std::chrono::steady_clock::now();
    auto typed = typer->insert_text(c.text);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_EQ(target->wait_for(c.text), c.text);
    std::printf("[ figure ] typing %s (%zu bytes) took %.1f ms\n", c.name, c.text.size(),
                std::chrono::duration<double, std::milli>(took).count());
  }
}

// Runs the application's event loop (where the lent keys are given back) until the keyboard
// is `expected` again or `timeout` passed; returns the last state seen.
KeyboardSnapshot wait_for_keyboard(Keyboard& keyboard, const KeyboardSnapshot& expected,
                                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  KeyboardSnapshot now = keyboard.snapshot();
  // A keyboard that already matches returns at once, without running the event loop.
  while (!(now == expected) && std::chrono::steady_clock::now() < deadline) {
    // The 50 is an upper limit in milliseconds: with no events pending the call returns
    // immediately, and the sleep below keeps the loop from spinning.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(20ms);
    now = keyboard.snapshot();
  }
  return now;
}

TEST(Typing, ExactInEveryKeyboardStateAndTheKeyboardLeftAsItWas) {
  auto target = TypingTarget::open();
  ASSERT_TRUE(target.has_value()) << "the typing target did not get the focus";
  auto keyboard = Keyboard::open();
  ASSERT_TRUE(keyboard) << "could not read the keymap (xkbcomp)";
  struct Case {
    const char* name;
    const char* layouts;
    int group;
    bool caps;
    bool num;
  };
  const Case cases[] = {
      {"Caps Lock on", "br", 0, true, false},
      {"Num Lock on", "br", 0, false, true},
      {"Caps Lock and Num Lock on", "us", 0, true, true},
      {"br", "br", 0, false, false},
      {"br,us with us active", "br,us", 1, false, false},
      {"us,ru with ru active", "us,ru", 1, false, false},
      {"us,ru with ru active and Caps Lock on", "us,ru", 1, true, false},
      {"de", "de", 0, false, false},
  };
  std::string layouts_now;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The layouts are set only when they differ from the last case's. The first "br" case sets
    // them because layouts_now starts empty; the second goes straight to the locks.
    if (layouts_now != c.layouts) {
      ASSERT_TRUE(keyboard->set_layouts(c.layouts)) << "setxkbmap " << c.layouts;
      layouts_now = c.layouts;
    }
    // Comes after the layouts, since group 1 exists only once a second layout such as "us" in
    // "br,us" is loaded.
    keyboard->lock_group(c.group);
    keyboard->lock_caps(c.caps);
    keyboard->lock_num(c.num);
    // Taken after the locks and before any typing, so it is the state the typer has to restore.
    const KeyboardSnapshot before = keyboard->snapshot();
    const std::string keymap_before = keyboard->keymap_text();
    ASSERT_EQ(before.group, c.group);
    // Checks that some modifier is locked exactly when the case asks for one, not which: with both
    // flags false, locked_mods must be 0.
    ASSERT_EQ(before.locked_mods != 0, c.caps || c.num);

    // A client takes a new keymap when it gets to the server's notice of it; a probe is
    // typed until the target reads keys with the new layout.
    auto typer = linux_backend::make_xtest_typer();
    const std::string probe = "zy@ç";
    std::string seen;
    // Each try starts from an empty box, so a misread probe does not linger in the next
    // comparison. Twenty tries of 500 ms give the target about 10 s.
    for (int attempt = 0; attempt < 20 && seen != probe; ++attempt) {
      ASSERT_TRUE(target->clear());
      ASSERT_TRUE(typer->insert_text(probe));
      seen = target->wait_for(probe, 500);
    }
    ASSERT_EQ(seen, probe);

    ASSERT_TRUE(target->clear());
    auto typed = typer->insert_text(kSample);
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_EQ(target->wait_for(kSample), kSample);

    // The text may have arrived while keys are still lent, so the keyboard gets up to 5 s to
    // match. The fields are then compared one by one, which lets a failure name what differs.
    const KeyboardSnapshot after = wait_for_keyboard(*keyboard, before, 5s);
    EXPECT_EQ(after.group, before.group);
    EXPECT_EQ(after.locked_mods, before.locked_mods);
    EXPECT_TRUE(after.core_map == before.core_map) << "spare keys were not given back";
    EXPECT_EQ(keyboard->keymap_text(), keymap_before);
  }
}

// With Russian active, Latin letters come from the other group, and more accented letters
// than the keymap has spare keys for take turns on them, within a text and across texts.
TEST(Typing, MoreMissingCharactersThanSpareKeys) {
  auto target = TypingTarget::open();
  ASSERT_TRUE(target.has_value()) << "the typing target did not get the focus";
  auto keyboard = Keyboard::open();
  ASSERT_TRUE(keyboard) << "could not read the keymap (xkbcomp)";
  ASSERT_TRUE(keyboard->set_layouts("us,ru"));
  keyboard->lock_group(1);
  // Includes the active group 1, so the comparison at the end also requires Russian to be active
  // still.
  const KeyboardSnapshot before = keyboard->snapshot();
  auto typer = linux_backend::make_xtest_typer();
  const std::string probe = "zy";
  std::string seen;
  for (int attempt = 0; attempt < 20 && seen != probe; ++attempt) {
    ASSERT_TRUE(target->clear());
    ASSERT_TRUE(typer->insert_text(probe));
    seen = target->wait_for(probe, 500);
  }
  ASSERT_EQ(seen, probe);
  // Two texts of one dictation: the second needs keys the first lent, and more.
  const std::string first =
      "àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþÿ ÀÁÂÃÄÅÆÇÈÉÊ "
      "ß€漢🙂 "
      "fim\n";
  const std::string second = "ãõçéÊÔàü ËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞ ÿþýüûúùøöõôóòñðïîíìëêéèçæåäãâáà";
  ASSERT_TRUE(target->clear());
  // Nothing in this loop clears the box, waits for the target or runs the event loop, so the
  // second text follows directly on the first. The content must therefore equal both joined.
  for (const std::string* text : {&first, &second}) {
    auto typed = typer->insert_text(*text);
    ASSERT_TRUE(typed) << typed.error();
  }
  EXPECT_EQ(target->wait_for(first + second), first + second);
  const KeyboardSnapshot after = wait_for_keyboard(*keyboard, before, 5s);
  EXPECT_TRUE(after == before) << "the keyboard was not left as it was";
}

TEST(Typing, EmptyTextSucceedsWithoutADisplay) {
  // Made before the display is overridden, so the failure for "x" has to show in insert_text and
  // not in the creation.
  auto typer = linux_backend::make_xtest_typer();
  DisplayOverride none(":nonexistent");
  EXPECT_TRUE(typer->insert_text(""));
  auto typed = typer->insert_text("x");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), "Accessibility permission is required to type text");
}

}  // namespace
}  // namespace mirvo::testing
