// Driving the typing target helper from a test (typing_target.h).
#include <chrono>
#include <thread>

#include "typing_target.h"

namespace mirvo::testing {

using namespace std::chrono_literals;

namespace {

// Writes two lowercase digits per byte, high nibble first, so "é" (bytes C3 A9) becomes "c3a9".
// The cast matters where char is signed: a byte above 7F would be negative and index outside the
// table.
std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex += digits[b >> 4];
    hex += digits[b & 0xF];
  }
  return hex;
}

}  // namespace

std::optional<TypingTarget> TypingTarget::open() {
  auto child = Child::spawn({MIRVO_TYPING_TARGET}, true);
  if (!child) return std::nullopt;
  // An answer that never came compares unequal to "ready" too, so a timeout and a wrong line both
  // end here.
  if (child->read_line(10s) != "ready") return std::nullopt;
  return TypingTarget(std::move(*child));
}

std::optional<TypingTarget> TypingTarget::open(const Environment& environment) {
  ChildOptions options;
  options.environment = environment;
  options.input_pipe = true;
  options.err = Output::inherit;
  ChildProcess child({MIRVO_TYPING_TARGET}, options);
  if (!child.error().empty()) return std::nullopt;
  if (child.read_line(20s) != "ready") return std::nullopt;
  return TypingTarget(std::move(child));
}

bool TypingTarget::clear() {
  return child_.send_line("clear") && child_.read_line(5s) == "cleared";
}

std::optional<bool> TypingTarget::focused() {
  if (!child_.send_line("focus")) return std::nullopt;
  const auto answer = child_.read_line(5s);
  if (!answer) return std::nullopt;
  return *answer == "focused";
}

std::optional<std::string> TypingTarget::content() {
  if (!child_.send_line("dump")) return std::nullopt;
  auto hex = child_.read_line(5s);
  if (!hex) return std::nullopt;
  // The target prints "-" for an empty box, which keeps empty content apart from no answer.
  if (*hex == "-") return std::string();
  std::string bytes;
  // Takes the digits in pairs, "c3a9" giving C3 then A9; the bound i + 1 leaves out an odd last
  // digit.
  for (std::size_t i = 0; i + 1 < hex->size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex->substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Asks at least once, even with a timeout of 0. The deadline is looked at only between questions,
// and one question may itself wait 5 s for its answer.
std::string TypingTarget::wait_for(const std::string& expected, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string last;
  do {
    last = content().value_or("<no answer>");
    if (last == expected) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return last;
}

std::optional<std::chrono::steady_clock::time_point> TypingTarget::arrival_of(
    const std::string& expected, std::chrono::milliseconds timeout) {
  // The target compares as soon as it reads this line, so text that is already there is answered
  // at once.
  if (!child_.send_line("expect " + to_hex(expected))) return std::nullopt;
  const auto line = child_.read_line(timeout);
  if (!line || line->rfind("arrived ", 0) != 0) return std::nullopt;
  // CLOCK_MONOTONIC, the clock of steady_clock on Linux.
  const std::chrono::nanoseconds at(std::stoll(line->substr(8)));
  // The count since the clock's epoch becomes a time_point, which the caller can subtract from its
  // own steady_clock::now() although another process read the clock.
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(at));
}

}  // namespace mirvo::testing
