#pragma once
// Time and timers of the application thread, behind one interface so tests run
// the 600 ms release stop or the 60 s updater timer in virtual time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.h"

namespace mirvo {

// A running timer; destroying the handle does not cancel it (timers here only send
// commands, and stale ones are recognised by generation).
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `task` on the application thread as soon as possible. Thread-safe.
  virtual void post(std::function<void()> task) = 0;
  // Runs `task` once on the application thread after `delay`. Application thread only.
  virtual void call_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Runs `task` every `interval` on the application thread, for the life of the executor.
  virtual void call_every(std::chrono::milliseconds interval, std::function<void()> task) = 0;
};

}  // namespace mirvo
