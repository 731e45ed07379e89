/*
 * Runs the UTF-8 functions over one shared table of byte strings, each with its validity and the
 * code points it decodes to. The table drives validation, decoding, repair and stepping in both
 * directions, with a small encoder here supplying the repaired bytes to compare with. Separate
 * tests pin the step across a cut-off sequence and the white-space set.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirvo {
namespace {

struct Case {
  const char* name;
  // A std::string, so that a row can hold a NUL byte.
  std::string bytes;
  bool valid;
  std::u32string code_points;  // as decode_utf8 gives them
};

const std::vector<Case>& cases() {
  // Some literals are split after a hex escape because \x swallows every hex digit that follows,
  // including a letter b. In the ill-formed rows E0 80 AF gives three errors, as 80 cannot follow
  // E0 and each byte stands alone, while F0 9F 98 is a proper beginning and gives one.
  static const std::vector<Case> table = {
      {"empty", "", true, U""},
      {"ASCII", "abc", true, U"abc"},
      {"two, three and four bytes", "\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       U"\u00E7\u20AC\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, U"\U0010FFFF"},
      {"NUL inside", std::string("a\0b", 3), true, std::u32string(U"a\0b", 3)},
      {"lone continuation byte",
       "a\x80"
       "b",
       false, U"a\uFFFDb"},
      {"lead byte that never starts anything", "\xFF", false, U"\uFFFD"},
      {"overlong slash", "\xC0\xAF", false, U"\uFFFD\uFFFD"},
      {"overlong three-byte form", "\xE0\x80\xAF", false, U"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", false, U"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      // A sequence cut short is one error, however many of its bytes arrived.
      {"cut short at the end", "\xF0\x9F\x98", false, U"\uFFFD"},
      {"cut short before ASCII", "a\xE2\x82(b", false, U"a\uFFFD(b"},
      {"two-byte lead before ASCII", "a\xC3(b", false, U"a\uFFFD(b"},
  };
  return table;
}

std::string utf8_of(const std::u32string& code_points) {
  std::string out;
  for (char32_t c : code_points) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC, for example, becomes E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 0x02 and
      // the low six are 0x2C.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TEST(Utf8, ValidationDecodingAndRepair) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(decode_utf8(c.bytes), c.code_points);
    const std::string repaired = to_valid_utf8(c.bytes);
    EXPECT_EQ(repaired, utf8_of(c.code_points));
    EXPECT_TRUE(is_valid_utf8(repaired));
    if (c.valid) {
      EXPECT_EQ(repaired, c.bytes);
    }
  }
}

// Stepping backwards finds the same characters at the same places as stepping forwards.
TEST(Utf8, StepsForwardAndBackwardAgree) {
  for (const Case& c : cases()) {
    // Ill-formed rows are left out because the two directions may split them differently; the next
    // test allows for that.
    if (!c.valid || c.bytes.empty()) continue;
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::size_t, char32_t>> forward;
    // next_code_point moves i past the character, so the loop has no increment and the start is
    // saved first.
    for (std::size_t i = 0; i < c.bytes.size();) {
      const std::size_t start = i;
      forward.emplace_back(start, next_code_point(c.bytes, i));
    }
    std::vector<std::pair<std::size_t, char32_t>> backward;
    for (std::size_t i = c.bytes.size(); i > 0;) {
      // This call moves i back to the start of the character, so it has to finish before i is
      // stored. Inserting at the front restores forward order.
      const char32_t cp = previous_code_point(c.bytes, i);
      backward.emplace(backward.begin(), i, cp);
    }
    EXPECT_EQ(forward, backward);
  }
}

TEST(Utf8, StepsOverIllFormedSequencesAsOneError) {
  const std::string text =
      "a\xE2\x82"
      "b";
  std::size_t i = 1;
  // E2 82 lacks its third byte, so one step covers both bytes and stops at the b, index 3.
  EXPECT_EQ(next_code_point(text, i), kInvalidCodePoint);
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(next_code_point(text, i), U'b');

  std::size_t j = 3;
  EXPECT_EQ(previous_code_point(text, j), kInvalidCodePoint);
  // Landing on 1 or 2 passes; staying at 3 or swallowing the a does not.
  EXPECT_GE(j, 1u);
  EXPECT_LT(j, 3u);
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  for (const char32_t c :
       {U'\t', U'\n', U'\r', U'\v', U'\f', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
        U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Look-alikes without the property: zero-width space and joiner, byte order mark.
  for (const char32_t c :
       {U'a', U'\0', U'\u200B', U'\u200D', U'\uFEFF', U'\u180E', kInvalidCodePoint}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace mirvo
