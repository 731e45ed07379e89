/*
 * Decodes UTF-8 and fills each piece greedily, counting UTF-16 units but storing whole code
 * points.
 */
#include "text_pieces.h"

namespace mirvo::linux_backend {

std::vector<std::u32string> split_into_pieces(std::string_view text) {
  std::vector<std::u32string> pieces;
  std::u32string current;
  std::size_t units = 0;
  for (char32_t cp : decode_utf8(text)) {
    const std::size_t n = cp > 0xFFFF ? 2 : 1;
    // With 47 units held, a code point above 0xFFFF would make 49, so it opens the next piece.
    if (!current.empty() && units + n > kMaxPieceUnits) {
      pieces.push_back(std::move(current));
      current.clear();
      units = 0;
    }
    current.push_back(cp);
    units += n;
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

}  // namespace mirvo::linux_backend
