/*
 * Checks that text is cut into pieces of at most 48 UTF-16 units, by measuring each piece and
 * joining them all again to show that nothing is lost or reordered.
 */
#include "platform/x11/text_pieces.h"

#include <gtest/gtest.h>

namespace mirvo::linux_backend {
namespace {

std::size_t utf16_units(const std::u32string& piece) {
  std::size_t n = 0;
  for (char32_t c : piece) n += c > 0xFFFF ? 2 : 1;
  return n;
}

TEST(TextPieces, SplitAtFortyEightUtf16UnitsWithoutSplittingSurrogatePairs) {
  const std::string emoji = "😀";  // two UTF-16 units
  std::string emoji24, emoji25;
  for (int i = 0; i < 24; ++i) emoji24 += emoji;
  emoji25 = emoji24 + emoji;
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> units;
  };
  // The limit counts units, not bytes or code points: 47 letters and an emoji make 49 units, so
  // the emoji moves whole to the next piece, giving 47 and 2.
  const Case cases[] = {
      {"empty", "", {}},
      {"48 ASCII", std::string(48, 'a'), {48}},
      {"49 ASCII", std::string(49, 'a'), {48, 1}},
      {"24 emoji", emoji24, {48}},
      {"25 emoji", emoji25, {48, 2}},
      {"47 ASCII then an emoji", std::string(47, 'a') + emoji, {47, 2}},
      {"accents are one unit each", std::string("ação") + std::string(44, 'x') + "é", {48, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> units;
    std::u32string joined;
    for (const auto& piece : split_into_pieces(c.text)) {
      units.push_back(utf16_units(piece));
      joined += piece;
    }
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(joined, decode_utf8(c.text));
  }
}

// The decoding itself is tested with the base library; here, that typing gets its result.
TEST(TextPieces, InvalidUtf8BecomesReplacementCharacters) {
  // The cut-off C3 gives one U+FFFD, the encoded surrogate ED A0 80 one per byte, and the
  // truncated emoji at the end a single one.
  EXPECT_EQ(split_into_pieces("a\xC3(b\xED\xA0\x80ç😀\xF0\x9F\x98"),
            std::vector<std::u32string>{U"a\uFFFD(b\uFFFD\uFFFD\uFFFDç😀\uFFFD"});
}

}  // namespace
}  // namespace mirvo::linux_backend
