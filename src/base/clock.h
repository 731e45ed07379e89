#pragma once
// The clocks. Everything that reads the time takes a `Clock`, so tests can set it; only
// SystemClock reads the system's clocks.
#include <chrono>
#include <cstdint>

namespace mirvo {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

// Wall and monotonic clocks. Thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime monotonic_now() const = 0;
  // Nanoseconds since the Unix epoch (0 before the epoch).
  virtual std::int64_t unix_nanos() const = 0;
  std::int64_t unix_seconds() const { return unix_nanos() / 1'000'000'000; }
};

class SystemClock final : public Clock {
 public:
  MonoTime monotonic_now() const override { return MonoClock::now(); }
  std::int64_t unix_nanos() const override;
};

const Clock& system_clock();

}  // namespace mirvo
