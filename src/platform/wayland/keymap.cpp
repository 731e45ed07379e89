/*
 * Turns text into throwaway keyboards: each piece gets a keymap listing its distinct symbols in
 * order of first use, and a list of input codes that index into it. keys_for_text drives the work,
 * mapping characters through keysym_for and handing the collected symbols to keymap_for. Codes and
 * keymap agree only because both count from kFirstKeycode in the same symbol order.
 */
#include "keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>

#include "base/utf8.h"
#include "platform/x11/text_pieces.h"

namespace mirvo::linux_backend {

namespace {

constexpr std::uint32_t kFirstKeycode = 9;  // xkb key code of input code 1
constexpr std::uint32_t kInputCodeOffset = 8;

std::string symbol_name(std::uint32_t sym) {
  char name[64];
  if (xkb_keysym_get_name(sym, name, sizeof name) < 0) return {};
  return name;
}

}  // namespace

std::uint32_t keysym_for(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return XKB_KEY_Return;
  if (cp == U'\t') return XKB_KEY_Tab;
  // Other control characters have keys that act (Escape, BackSpace, Delete): the Unicode
  // symbol types nothing instead.
  if (cp < 0x20 || cp == 0x7F) return 0x01000000 + cp;
  const std::uint32_t sym = xkb_utf32_to_keysym(cp);
  return sym != XKB_KEY_NoSymbol ? sym : 0x01000000 + cp;
}

std::string keymap_for(const std::vector<std::uint32_t>& symbols) {
  std::string keycodes;
  std::string keys;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const std::string key = "<K" + std::to_string(i + 1) + ">";
    keycodes += "    " + key + " = " + std::to_string(kFirstKeycode + i) + ";\n";
    keys += "    key " + key + " { [ " + symbol_name(symbols[i]) + " ] };\n";
  }
  // The last key is 9 + size - 1, so it stays within the maximum: up to 246 symbols give 255, and
  // 247 symbols give 256 with the last key at 255.
  const std::size_t maximum = std::max<std::size_t>(kFirstKeycode + symbols.size(), 255);
  return "xkb_keymap {\n"
         "  xkb_keycodes \"mirvo\" {\n"
         "    minimum = 8;\n"
         "    maximum = " +
         std::to_string(maximum) + ";\n" + keycodes +
         "  };\n"
         "  xkb_types \"mirvo\" { include \"complete\" };\n"
         "  xkb_compatibility \"mirvo\" { include \"complete\" };\n"
         "  xkb_symbols \"mirvo\" {\n" +
         keys +
         "  };\n"
         "};\n";
}

std::vector<PieceKeys> keys_for_text(std::string_view text) {
  const std::vector<std::u32string> pieces = split_into_pieces(text);
  std::vector<PieceKeys> out;
  out.reserve(pieces.size());
  std::size_t byte = 0;   // in `text`, at the start of the piece
  bool after_cr = false;  // the last character typed was "\r"
  for (const std::u32string& piece : pieces) {
    PieceKeys keys;
    std::vector<std::uint32_t> symbols;
    const std::size_t start = byte;
    for (const char32_t cp : piece) {
      (void)next_code_point(text, byte);
      // `after_cr` lives outside the piece loop, so a "\n" opening one piece still joins a "\r"
      // that ended the one before. A piece of just that "\n" has no keys but still counts 1 byte.
      const bool joined = cp == U'\n' && after_cr;  // "\r\n" already typed as one Return
      after_cr = cp == U'\r';
      if (joined) continue;
      const std::uint32_t sym = keysym_for(cp);
      auto it = std::find(symbols.begin(), symbols.end(), sym);
      if (it == symbols.end()) it = symbols.insert(symbols.end(), sym);
      // The index becomes an input code: "abca" collects three symbols and gives 1, 2, 3, 1, the
      // first being 0 + 9 - 8.
      keys.keys.push_back(static_cast<std::uint32_t>(it - symbols.begin()) + kFirstKeycode -
                          kInputCodeOffset);
    }
    keys.keymap = keymap_for(symbols);
    keys.text_bytes = byte - start;
    out.push_back(std::move(keys));
  }
  return out;
}

}  // namespace mirvo::linux_backend
