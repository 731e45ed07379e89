#pragma once
// The keys a virtual keyboard types a piece of text with: a keymap holding exactly the
// symbols of that piece, one key each on a single level, so what arrives does not depend on
// the user's layout, group or locked modifiers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo::linux_backend {

// The symbol that types `cp`: Return for a line break, Tab for a tab, the named symbol where
// one exists, else the Unicode symbol 0x01000000 + cp.
std::uint32_t keysym_for(char32_t cp);

// One piece as keys: the keymap to upload before typing it, and the keys to press and release
// in order (Linux input codes: xkb key code minus 8).
struct PieceKeys {
  std::string keymap;
  std::vector<std::uint32_t> keys;
  std::size_t text_bytes = 0;  // of the original text this piece types
};

// The pieces of `text` (split as on every platform) as keys. "\r\n" is one line break, even
// across two pieces. Ill-formed UTF-8 is typed as U+FFFD; the byte counts stay those of
// `text`.
std::vector<PieceKeys> keys_for_text(std::string_view text);

// The keymap (xkb text form) with `symbols` on consecutive keys, the first at input code 1.
std::string keymap_for(const std::vector<std::uint32_t>& symbols);

}  // namespace mirvo::linux_backend
