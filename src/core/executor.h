#pragma once
// Time and timers of the application thread, behind one interface so tests run
// the 600 ms release stop or the 60 s updater timer in virtual time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.h"

namespace mirvo {

// A repeating timer; destroying the handle stops it. Application thread only.
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
};

// One-shot timers cannot be cancelled (they only send commands, and stale ones are
// recognised by generation); repeating ones run while their handle lives.
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `task` on the application thread as soon as possible. Thread-safe.
  virtual void post(std::function<void()> task) = 0;
  // Runs `task` once on the application thread after `delay`. Application thread only.
  virtual void call_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Runs `task` every `interval` on the application thread, first `interval` from now,
  // until the handle is destroyed (or the executor is). Application thread only.
  [[nodiscard]] virtual std::unique_ptr<RepeatingTimer> call_every(
      std::chrono::milliseconds interval, std::function<void()> task) = 0;
};

}  // namespace mirvo
