#pragma once
// The typing target helper (a focused Qt text box) driven from a test.
#include <chrono>
#include <optional>
#include <string>

#include "desktop.h"

namespace mirvo::testing {

class TypingTarget {
 public:
  // Starts it and waits until its window has the keyboard focus.
  static std::optional<TypingTarget> open();
  // The same with its environment changed (another display, another Qt platform).
  static std::optional<TypingTarget> open(const Environment& environment);
  bool clear();
  // Whether its window has the keyboard focus; none when it does not answer.
  std::optional<bool> focused();
  // The UTF-8 content, or none when it does not answer.
  std::optional<std::string> content();
  // Polls the content until it equals `expected` or `timeout_ms` passed; returns the last.
  std::string wait_for(const std::string& expected, int timeout_ms = 5000);
  // When the content became `expected` (told by the target as soon as it did), or none when it
  // did not within `timeout` (a content that is never right). Only one such wait at a time.
  std::optional<std::chrono::steady_clock::time_point> arrival_of(
      const std::string& expected, std::chrono::milliseconds timeout);

 private:
  explicit TypingTarget(ChildProcess child) : child_(std::move(child)) {}
  ChildProcess child_;
};

}  // namespace mirvo::testing
