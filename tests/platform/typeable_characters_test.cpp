// What a keymap lets a desktop type by keysym: the plain, Shift and AltGr levels of the first
// group, no control keys but Return and Tab, the keymap's own keysym for each character, and
// a dead key with a letter for a letter with a mark, as the locale's compose table joins them.
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/wayland/compositor_keymap.h"
#include "support/env_guard.h"

namespace mirvo::testing {
namespace {

using linux_backend::KeySequence;
using linux_backend::typeable_characters;

constexpr const char* kLocale = "C.UTF-8";

// The keymap text a compositor would send for these layouts.
std::string keymap_text(const char* layouts, const char* variants) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names names{"evdev", "pc105", layouts, variants, ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_context_unref(context);
  if (!keymap) return {};
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  xkb_keymap_unref(keymap);
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

TEST(TypeableCharacters, TheFirstGroupUpToAltGr) {
  struct Case {
    const char* layouts;
    const char* variants;
    char32_t character;
    KeySequence keys;  // empty: not typeable
  };
  const Case cases[] = {
      {"us", "", U'a', {XKB_KEY_a}},
      {"us", "", U'A', {XKB_KEY_A}},
      {"us", "", U'1', {XKB_KEY_1}},  // not KP_1
      {"us", "", U' ', {XKB_KEY_space}},
      {"us", "", U'\r', {XKB_KEY_Return}},  // not KP_Enter
      {"us", "", U'\t', {XKB_KEY_Tab}},
      {"us", "", U'`', {XKB_KEY_grave}},
      {"us", "", U'á', {}},
      {"us", "", U'ç', {}},
      {"us", "", U'ñ', {}},
      // Keys that act rather than type.
      {"us", "", U'\b', {}},
      {"us", "", U'\x1b', {}},
      {"us", "", U'\x7f', {}},
      {"us", "", U'\n', {}},  // a line break is looked up as '\r'
      // AltGr is the third level; Shift+AltGr is beyond what a desktop reaches.
      {"us", "intl", U'á', {XKB_KEY_aacute}},
      {"us", "intl", U'€', {XKB_KEY_EuroSign}},
      {"us", "intl", U'Á', {XKB_KEY_dead_acute, XKB_KEY_A}},  // on a key only at Shift+AltGr
      {"br", "", U'ç', {XKB_KEY_ccedilla}},
      {"br", "", U'Ç', {XKB_KEY_Ccedilla}},
      {"br", "", U'´', {XKB_KEY_acute}},
      {"br", "", U'²', {XKB_KEY_twosuperior}},
      {"br", "", U'`', {}},  // only Shift+AltGr
      // Letters with a mark: the mark's dead key, then the letter.
      {"br", "", U'á', {XKB_KEY_dead_acute, XKB_KEY_a}},
      {"br", "", U'É', {XKB_KEY_dead_acute, XKB_KEY_E}},
      {"br", "", U'à', {XKB_KEY_dead_grave, XKB_KEY_a}},
      {"br", "", U'â', {XKB_KEY_dead_circumflex, XKB_KEY_a}},
      {"br", "", U'ã', {XKB_KEY_dead_tilde, XKB_KEY_a}},
      {"br", "", U'Õ', {XKB_KEY_dead_tilde, XKB_KEY_O}},
      {"br", "", U'ü', {XKB_KEY_dead_diaeresis, XKB_KEY_u}},
      {"br", "", U'ñ', {XKB_KEY_dead_tilde, XKB_KEY_n}},
      {"br", "", U'ẽ', {XKB_KEY_dead_tilde, XKB_KEY_e}},
      {"br", "", U'ǘ', {}},  // ü and a mark: ü is on no key
      {"br", "", U'ő', {}},  // no dead key for the double acute
      {"br", "", U'a', {XKB_KEY_a}},
      // Only the first group counts: the active one is not known.
      {"br,us", ",", U'ç', {XKB_KEY_ccedilla}},
      {"br,us", ",", U'`', {}},
      {"br,us", ",", U'ó', {XKB_KEY_dead_acute, XKB_KEY_o}},
      {"us,br", ",", U'ç', {}},
      {"us,br", ",", U'ó', {}},
      {"us,br", ",", U'`', {XKB_KEY_grave}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + "(" + c.variants + ") U+" +
                 std::to_string(static_cast<unsigned>(c.character)));
    const std::string text = keymap_text(c.layouts, c.variants);
    ASSERT_FALSE(text.empty());
    auto table = typeable_characters(text, kLocale);
    ASSERT_TRUE(table) << table.error();
    const auto found = table->find(c.character);
    if (!c.keys.empty()) {
      ASSERT_NE(found, table->end());
      EXPECT_EQ(found->second, c.keys);
    } else {
      EXPECT_EQ(found, table->end()) << "keysym " << found->second[0];
    }
  }
}

// The client joins a dead key and a letter through its locale's compose table; pt_BR's makes
// ç of dead_acute and c, and a locale without a table of its own gets the usual joining.
TEST(TypeableCharacters, ADeadKeyOnlyWhereTheLocaleJoinsItIntoTheCharacter) {
  struct Case {
    const char* locale;
    char32_t character;
    KeySequence keys;  // empty: not typeable
  };
  const Case cases[] = {
      {"C.UTF-8", U'ć', {XKB_KEY_dead_acute, XKB_KEY_c}},
      {"en_US.UTF-8", U'ć', {XKB_KEY_dead_acute, XKB_KEY_c}},
      {"pt_BR.UTF-8", U'ć', {}},
      {"pt_BR.UTF-8", U'é', {XKB_KEY_dead_acute, XKB_KEY_e}},
      {"C", U'ć', {XKB_KEY_dead_acute, XKB_KEY_c}},
      {"xx_YY.UTF-8", U'ć', {XKB_KEY_dead_acute, XKB_KEY_c}},
  };
  const std::string text = keymap_text("br", "");
  ASSERT_FALSE(text.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " U+" +
                 std::to_string(static_cast<unsigned>(c.character)));
    auto table = typeable_characters(text, c.locale);
    ASSERT_TRUE(table) << table.error();
    const auto found = table->find(c.character);
    if (!c.keys.empty()) {
      ASSERT_NE(found, table->end());
      EXPECT_EQ(found->second, c.keys);
    } else {
      EXPECT_EQ(found, table->end()) << "keysym " << found->second[0];
    }
  }
}

// With Caps Lock locked the desktop still presses each keysym's key at its level and the lock
// joins in: a letter goes as its other case, a key the lock leaves alone as itself, and a
// character no keysym gives under the lock is not typeable.
TEST(TypeableCharacters, UnderCapsLockTheKeysymTheLockTurnsIntoTheCharacter) {
  struct Case {
    const char* layouts;
    char32_t character;
    KeySequence keys;  // empty: not typeable
  };
  const Case cases[] = {
      {"us", U'a', {XKB_KEY_A}},
      {"us", U'A', {XKB_KEY_a}},
      {"us", U'1', {XKB_KEY_1}},
      {"us", U'!', {XKB_KEY_exclam}},
      {"us", U'\r', {XKB_KEY_Return}},
      {"us", U'á', {}},
      {"br", U'ç', {XKB_KEY_Ccedilla}},
      {"br", U'Ç', {XKB_KEY_ccedilla}},
      {"br", U'á', {XKB_KEY_dead_acute, XKB_KEY_A}},
      {"br", U'Ã', {XKB_KEY_dead_tilde, XKB_KEY_a}},
      {"br", U'?', {XKB_KEY_question}},
      // German's ß key gives ẞ under the lock (a level of its own): no keysym gives ß then.
      {"de", U'ß', {}},
      {"de", U'ä', {XKB_KEY_Adiaeresis}},
      // Letters of a layout without cases.
      {"ara", U'\u0628', {XKB_KEY_Arabic_beh}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + " U+" +
                 std::to_string(static_cast<unsigned>(c.character)));
    const std::string text = keymap_text(c.layouts, "");
    ASSERT_FALSE(text.empty());
    auto table = linux_backend::typeable_characters_caps_locked(text, kLocale);
    ASSERT_TRUE(table) << table.error();
    const auto found = table->find(c.character);
    if (!c.keys.empty()) {
      ASSERT_NE(found, table->end());
      EXPECT_EQ(found->second, c.keys);
    } else {
      EXPECT_EQ(found, table->end()) << "keysym " << found->second[0];
    }
  }
}

// The first of LC_ALL, LC_CTYPE and LANG that is set, as long as the system has it.
TEST(TypeableCharacters, TheSessionComposesInTheLocaleOfItsEnvironment) {
  struct Case {
    std::optional<std::string> lc_all, lc_ctype, lang;
    const char* locale;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "C"},
      {std::nullopt, std::nullopt, "C.UTF-8", "C.UTF-8"},
      {std::nullopt, "C.UTF-8", "xx_YY.UTF-8", "C.UTF-8"},
      {"C.UTF-8", "xx_YY.UTF-8", "xx_YY.UTF-8", "C.UTF-8"},
      {"", std::nullopt, "C.UTF-8", "C.UTF-8"},          // set but empty: not set
      {std::nullopt, std::nullopt, "xx_YY.UTF-8", "C"},  // a locale the system lacks
      {"xx_YY.UTF-8", std::nullopt, "C.UTF-8", "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lc_all.value_or("-") + " " + c.lc_ctype.value_or("-") + " " +
                 c.lang.value_or("-"));
    EnvGuard lc_all("LC_ALL", c.lc_all);
    EnvGuard lc_ctype("LC_CTYPE", c.lc_ctype);
    EnvGuard lang("LANG", c.lang);
    EXPECT_EQ(linux_backend::session_compose_locale(), c.locale);
  }
}

TEST(TypeableCharacters, AsACompositorSendsItOrBroken) {
  // The text a compositor sends ends with a NUL byte.
  std::string sent = keymap_text("us", "");
  sent.push_back('\0');
  auto table = typeable_characters(sent, kLocale);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->count(U'a'), 1u);

  for (const std::string& broken :
       {std::string(), std::string("xkb_keymap {"), sent.substr(0, sent.size() / 2)}) {
    EXPECT_FALSE(typeable_characters(broken, kLocale)) << broken.size();
  }
}

}  // namespace
}  // namespace mirvo::testing
