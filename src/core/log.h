#pragma once
// Log lines on standard error: English, one line each, no levels, no file.
#include <functional>
#include <string>
#include <string_view>

namespace mirvo {

// Writes `line` and a newline (unless it already ends with one) to standard error,
// as one write. Thread-safe.
void log_line(std::string_view line);

// Tests capture the lines instead. Pass nullptr to restore standard error.
void set_log_sink(std::function<void(const std::string&)> sink);

}  // namespace mirvo
