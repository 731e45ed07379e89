/*
 * Steps through UTF-8 one code point at a time with ICU's macros, forwards or backwards, and
 * builds validation, decoding and repair on the forward step. Each step moves the caller's index
 * past what it read, even when that was ill-formed, so the loops here come to an end on any input.
 * Errors appear as one reserved value, which validation rejects and the other two replace.
 */
#include "base/utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace mirvo {

namespace {

const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

// ICU indexes with 32-bit integers, so it is given only the (at most four) bytes a sequence
// can take, which also works on texts longer than 2 GiB.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  // An index beyond the text would wrap this unsigned difference, hence the precondition on `i`.
  const std::size_t window = std::min(text.size() - i, std::size_t{4});
  const std::uint8_t* s = bytes_of(text) + i;
  std::int32_t at = 0;
  UChar32 c;
  U8_NEXT(s, at, static_cast<std::int32_t>(window), c);
  i += static_cast<std::size_t>(at);
  // ICU marks an ill-formed sequence with a negative value, mapped here to the one constant that
  // callers compare with.
  return c < 0 ? kInvalidCodePoint : static_cast<char32_t>(c);
}

char32_t previous_code_point(std::string_view text, std::size_t& i) {
  const std::size_t window = std::min(i, std::size_t{4});
  const std::uint8_t* s = bytes_of(text) + (i - window);
  // Offsets count from the start of the window. With i = 5 the window covers bytes 1 to 4 and `at`
  // starts at 4; a two-byte character moves it to 2, and i becomes 5 - (4 - 2) = 3.
  auto at = static_cast<std::int32_t>(window);
  UChar32 c;
  U8_PREV(s, 0, at, c);
  i -= window - static_cast<std::size_t>(at);
  return c < 0 ? kInvalidCodePoint : static_cast<char32_t>(c);
}

bool is_white_space(char32_t c) {
  // The range test comes first, so the invalid marker, far above 0x10FFFF, is turned away before
  // the cast.
  return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (next_code_point(text, i) == kInvalidCodePoint) return false;
  }
  return true;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room for all of them.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    out.push_back(c == kInvalidCodePoint ? U'\uFFFD' : c);
  }
  return out;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (next_code_point(text, i) == kInvalidCodePoint) {
      // U+FFFD in UTF-8. Three bytes can stand in for a single bad one, so the result may outgrow
      // the space reserved.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

}  // namespace mirvo
