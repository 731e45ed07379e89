/*
 * Lets one thread stop another: cancel() sets the flag under the mutex wait_for() checks it with,
 * so no waiter misses the change between its check and its sleep.
 */
#include "cancel.h"

namespace mirvo {

void CancelToken::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    // A waker must not call back into cancel() or the waker methods: they would lock this mutex
    // again.
    for (auto& [id, wake] : wakers_) wake();
  }
  changed_.notify_all();
}

std::uint64_t CancelToken::add_waker(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (cancelled()) wake();
  const std::uint64_t id = next_id_++;
  wakers_.emplace(id, std::move(wake));
  return id;
}

void CancelToken::remove_waker(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  wakers_.erase(id);
}

bool CancelToken::wait_for(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, pause, [this] { return cancelled(); });
}

}  // namespace mirvo
