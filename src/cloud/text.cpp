/*
 * Narrows a view from either end, one code point at a time, without copying, so the result lives
 * only as long as the caller's text.
 */
#include "text.h"

#include <cstdint>

#include "base/utf8.h"

namespace mirvo::cloud {

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (!is_white_space(next_code_point(text, next))) break;  // ill-formed is not white space
    i = next;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end;
    if (!is_white_space(previous_code_point(text, start))) break;
    // Accepts the step back only after the code point proved to be white space.
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace mirvo::cloud
