/*
 * Reads the wall clock as nanoseconds since the Unix epoch and provides the one clock object that
 * callers share.
 */
#include "base/clock.h"

namespace mirvo {

std::int64_t SystemClock::unix_nanos() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::int64_t>(ns);
}

const Clock& system_clock() {
  // Built on the first call, which the language makes thread-safe, and kept until the program
  // exits.
  static const SystemClock clock;
  return clock;
}

}  // namespace mirvo
