#pragma once
// Trimming by the Unicode White_Space property, over text already known to be valid UTF-8.
// The stream reader and the chunk logic both decide "blank" this way, so a line of
// no-break spaces counts as blank just like one of ASCII spaces.
#include <string_view>

namespace mirvo::cloud {

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }
inline bool is_blank(std::string_view text) { return trim_start(text).empty(); }

}  // namespace mirvo::cloud
