#pragma once
// Splitting text into the pieces it is typed in: at most 48 UTF-16 code units each, a
// surrogate pair never split across two pieces.
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace mirvo::linux_backend {

inline constexpr std::size_t kMaxPieceUnits = 48;

// The pieces, in order, as code points.
std::vector<std::u32string> split_into_pieces(std::string_view text);

}  // namespace mirvo::linux_backend
