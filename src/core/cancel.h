#pragma once
// A stop request shared by a worker thread and its owner. Thread-safe.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace mirvo {

class CancelToken {
 public:
  // Sets the flag and runs every registered waker (under the token's lock, so a waker
  // never runs after its remove_waker returned). Later calls do nothing.
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // `wake` interrupts a blocking wait of the worker (e.g. curl_multi_wakeup). It runs on the
  // cancelling thread, at once when the token is already cancelled. It must not block.
  std::uint64_t add_waker(std::function<void()> wake);
  void remove_waker(std::uint64_t id);

  // Sleeps up to `pause`; returns early, with true, once cancelled.
  bool wait_for(std::chrono::milliseconds pause);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> cancelled_{false};
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::function<void()>> wakers_;
};

}  // namespace mirvo
