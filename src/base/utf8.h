#pragma once
// UTF-8 through ICU. Ill-formed input is read the way ICU reads it: each maximal ill-formed
// subsequence (a lead byte with the continuation bytes that still fit it) counts as one
// error, which the lossy forms replace by one U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace mirvo {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The code point that starts at byte `i`, advancing `i` past it; -1 for an ill-formed
// sequence (which `i` is advanced past as well). `i` must be below `text.size()`.
char32_t next_code_point(std::string_view text, std::size_t& i);
// The code point that ends at byte `i`, moving `i` back to its start; -1 when ill-formed.
// `i` must be above 0.
char32_t previous_code_point(std::string_view text, std::size_t& i);

inline constexpr char32_t kInvalidCodePoint = static_cast<char32_t>(-1);

// Whether `c` has the Unicode White_Space property (ASCII spaces, no-break spaces, line and
// paragraph separators, ...); false for kInvalidCodePoint.
bool is_white_space(char32_t c);

// The code points of `text`, each ill-formed sequence replaced by U+FFFD.
std::u32string decode_utf8(std::string_view text);

// `text` as valid UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace mirvo
