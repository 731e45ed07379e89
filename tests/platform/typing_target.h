#pragma once
// The typing target helper (a focused Qt text box) driven from a test.
#include <optional>
#include <string>

#include "desktop.h"

namespace mirvo::testing {

class TypingTarget {
 public:
  // Starts it and waits until its window has the keyboard focus.
  static std::optional<TypingTarget> open();
  bool clear();
  // The UTF-8 content, or none when it does not answer.
  std::optional<std::string> content();
  // Polls the content until it equals `expected` or `timeout_ms` passed; returns the last.
  std::string wait_for(const std::string& expected, int timeout_ms = 5000);

 private:
  explicit TypingTarget(ChildProcess child) : child_(std::move(child)) {}
  ChildProcess child_;
};

}  // namespace mirvo::testing
