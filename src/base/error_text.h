#pragma once
// The one place where an `errno` value becomes text.
#include <string>
#include <string_view>

namespace mirvo {

// The system's description of `error` ("No space left on device").
std::string error_text(int error);

// `context` followed by ": " and the description of `error`
// ("writing /tmp/a.wav: No space left on device").
std::string posix_error(std::string_view context, int error);

}  // namespace mirvo
