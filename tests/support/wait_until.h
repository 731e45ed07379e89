#pragma once
// Waiting on a condition instead of for a time: `done` is asked until it holds. The limit
// only bounds a test that is failing anyway; a passing test never waits for it.
#include <chrono>
#include <thread>
#include <utility>

namespace mirvo::testing {

// Between two asks runs `between` (e.g. a toolkit's event processing).
template <typename Done, typename Between>
bool wait_until(Done&& done, std::chrono::milliseconds limit, Between&& between) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    between();
  }
}

template <typename Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return wait_until(std::forward<Done>(done), limit,
                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}

}  // namespace mirvo::testing
