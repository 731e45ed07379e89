// What a keymap lets a desktop type by keysym: the plain, Shift and AltGr levels of the first
// group, no control keys but Return and Tab, and the keymap's own keysym for each character.
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/wayland/compositor_keymap.h"

namespace mirvo::testing {
namespace {

using linux_backend::typeable_characters;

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
    std::optional<std::uint32_t> keysym;  // none: not typeable
  };
  const Case cases[] = {
      {"us", "", U'a', XKB_KEY_a},
      {"us", "", U'A', XKB_KEY_A},
      {"us", "", U'1', XKB_KEY_1},  // not KP_1
      {"us", "", U' ', XKB_KEY_space},
      {"us", "", U'\r', XKB_KEY_Return},  // not KP_Enter
      {"us", "", U'\t', XKB_KEY_Tab},
      {"us", "", U'`', XKB_KEY_grave},
      {"us", "", U'á', std::nullopt},
      {"us", "", U'ç', std::nullopt},
      {"us", "", U'ñ', std::nullopt},
      // Keys that act rather than type.
      {"us", "", U'\b', std::nullopt},
      {"us", "", U'\x1b', std::nullopt},
      {"us", "", U'\x7f', std::nullopt},
      {"us", "", U'\n', std::nullopt},  // a line break is looked up as '\r'
      // AltGr is the third level; Shift+AltGr is beyond what a desktop reaches.
      {"us", "intl", U'á', XKB_KEY_aacute},
      {"us", "intl", U'€', XKB_KEY_EuroSign},
      {"us", "intl", U'Á', std::nullopt},
      {"br", "", U'ç', XKB_KEY_ccedilla},
      {"br", "", U'Ç', XKB_KEY_Ccedilla},
      {"br", "", U'´', XKB_KEY_acute},
      {"br", "", U'²', XKB_KEY_twosuperior},
      {"br", "", U'á', std::nullopt},  // a dead key and a letter: two presses
      {"br", "", U'`', std::nullopt},  // only Shift+AltGr
      // Only the first group counts: the active one is not known.
      {"br,us", ",", U'ç', XKB_KEY_ccedilla},
      {"br,us", ",", U'`', std::nullopt},
      {"us,br", ",", U'ç', std::nullopt},
      {"us,br", ",", U'`', XKB_KEY_grave},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + "(" + c.variants + ") U+" +
                 std::to_string(static_cast<unsigned>(c.character)));
    const std::string text = keymap_text(c.layouts, c.variants);
    ASSERT_FALSE(text.empty());
    auto table = typeable_characters(text);
    ASSERT_TRUE(table) << table.error();
    const auto found = table->find(c.character);
    if (c.keysym) {
      ASSERT_NE(found, table->end());
      EXPECT_EQ(found->second, *c.keysym);
    } else {
      EXPECT_EQ(found, table->end()) << "keysym " << found->second;
    }
  }
}

TEST(TypeableCharacters, AsACompositorSendsItOrBroken) {
  // The text a compositor sends ends with a NUL byte.
  std::string sent = keymap_text("us", "");
  sent.push_back('\0');
  auto table = typeable_characters(sent);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->count(U'a'), 1u);

  for (const std::string& broken :
       {std::string(), std::string("xkb_keymap {"), sent.substr(0, sent.size() / 2)}) {
    EXPECT_FALSE(typeable_characters(broken)) << broken.size();
  }
}

}  // namespace
}  // namespace mirvo::testing
