#include "platform/wayland/keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include <memory>

namespace mirvo::linux_backend {
namespace {

struct Compiled {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{nullptr, xkb_context_unref};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, xkb_keymap_unref};
  std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state{nullptr, xkb_state_unref};
};

// The keymap as a client compiles it.
Compiled compile(const std::string& text) {
  Compiled c;
  c.context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  c.keymap.reset(xkb_keymap_new_from_string(
      c.context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (c.keymap) c.state.reset(xkb_state_new(c.keymap.get()));
  return c;
}

// What a client makes of the piece's keys: their symbols and the text they type.
struct Typed {
  std::vector<xkb_keysym_t> symbols;
  std::string text;
};

Typed type_piece(const PieceKeys& piece) {
  Typed out;
  Compiled c = compile(piece.keymap);
  EXPECT_TRUE(c.state) << piece.keymap;
  if (!c.state) return out;
  for (const std::uint32_t key : piece.keys) {
    const xkb_keycode_t code = key + 8;
    out.symbols.push_back(xkb_state_key_get_one_sym(c.state.get(), code));
    char utf8[16];
    xkb_state_key_get_utf8(c.state.get(), code, utf8, sizeof utf8);
    out.text += utf8;
  }
  return out;
}

TEST(VirtualKeyboardKeymap, EveryCharacterOnAKeyOfItsOwnSymbol) {
  const auto pieces = keys_for_text("Ação É ß € 😀 漢\n\tfim");
  ASSERT_EQ(pieces.size(), 1u);
  const Typed typed = type_piece(pieces[0]);
  EXPECT_EQ(typed.text, "Ação É ß € 😀 漢\r\tfim");  // Return types a carriage return
  ASSERT_EQ(typed.symbols.size(), 19u);
  EXPECT_EQ(typed.symbols[1], XKB_KEY_ccedilla);
  EXPECT_EQ(typed.symbols[11], 0x0100'0000u + 0x1F600);
  EXPECT_EQ(typed.symbols[14], XKB_KEY_Return);
  EXPECT_EQ(typed.symbols[15], XKB_KEY_Tab);
  // One key per distinct symbol: "fim" reuses nothing, the spaces share one.
  EXPECT_EQ(pieces[0].keys[4], pieces[0].keys[6]);
}

// Keys of one level: Shift or another group cannot change what they type. Caps Lock still
// would (clients apply it to the text of any key), which is why the typer clears its
// keyboard's modifiers before every piece.
TEST(VirtualKeyboardKeymap, ShiftAndGroupsChangeNothing) {
  const auto pieces = keys_for_text("aÇ");
  ASSERT_EQ(pieces.size(), 1u);
  Compiled c = compile(pieces[0].keymap);
  ASSERT_TRUE(c.state);
  const xkb_mod_index_t shift = xkb_keymap_mod_get_index(c.keymap.get(), XKB_MOD_NAME_SHIFT);
  xkb_state_update_mask(c.state.get(), 1u << shift, 0, 0, 0, 0, 1);
  char utf8[16];
  xkb_state_key_get_utf8(c.state.get(), pieces[0].keys[0] + 8, utf8, sizeof utf8);
  EXPECT_STREQ(utf8, "a");
  xkb_state_key_get_utf8(c.state.get(), pieces[0].keys[1] + 8, utf8, sizeof utf8);
  EXPECT_STREQ(utf8, "Ç");
}

TEST(VirtualKeyboardKeymap, PiecesCountTheBytesOfTheOriginalText) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> keys;   // per piece
    std::vector<std::size_t> bytes;  // per piece
  };
  const Case cases[] = {
      {"48 letters", std::string(48, 'a'), {48}, {48}},
      {"49 letters", std::string(49, 'a'), {48, 1}, {48, 1}},
      {"47 letters and an emoji", std::string(47, 'a') + "😀", {47, 1}, {47, 4}},
      // The line feed of a "\r\n" split across two pieces is not typed again.
      {"CR LF across pieces", std::string(47, 'a') + "\r\nb", {48, 1}, {48, 2}},
      {"CR LF inside a piece", "a\r\nb", {3}, {4}},
      // An ill-formed byte is typed as U+FFFD but counts as the one byte it was.
      {"ill-formed byte",
       "a\xff"
       "b",
       {3},
       {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pieces = keys_for_text(c.text);
    std::vector<std::size_t> keys, bytes;
    for (const auto& p : pieces) {
      keys.push_back(p.keys.size());
      bytes.push_back(p.text_bytes);
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(bytes, c.bytes);
  }
  const Typed typed =
      type_piece(keys_for_text("a\xff"
                               "b")[0]);
  EXPECT_EQ(typed.text,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(VirtualKeyboardKeymap, EmptyTextHasNoPieces) { EXPECT_TRUE(keys_for_text("").empty()); }

}  // namespace
}  // namespace mirvo::linux_backend
