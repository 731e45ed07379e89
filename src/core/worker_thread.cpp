/*
 * Runs a function on a named thread and returns a handle that owns it. The thread and the handle
 * share one flag, which is set after the body returns.
 */
#include "worker_thread.h"

#include <pthread.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace mirvo {

namespace {

class ThreadHandle final : public WorkerHandle {
 public:
  ThreadHandle(std::shared_ptr<CancelToken> token, std::shared_ptr<std::atomic<bool>> done)
      : token_(std::move(token)), done_(std::move(done)) {}
  ~ThreadHandle() override {
    // Cancel must come before the join, which waits for as long as the body keeps running.
    token_->cancel();
    if (thread_.joinable()) thread_.join();
  }
  void cancel() override { token_->cancel(); }
  // Pairs with the release store, so a caller that sees true also sees what the body wrote.
  bool finished() const override { return done_->load(std::memory_order_acquire); }

  std::thread thread_;

 private:
  std::shared_ptr<CancelToken> token_;
  std::shared_ptr<std::atomic<bool>> done_;
};

}  // namespace

Result<std::unique_ptr<WorkerHandle>> start_worker_thread(const std::string& name,
                                                          std::shared_ptr<CancelToken> token,
                                                          std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto handle = std::make_unique<ThreadHandle>(std::move(token), done);
  try {
    // The name is cut because Linux rejects longer ones outright. An exception leaving the body
    // would end the program.
    handle->thread_ = std::thread([name = name.substr(0, 15), body = std::move(body), done] {
      ::pthread_setname_np(::pthread_self(), name.c_str());
      body();
      done->store(true, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
  return std::unique_ptr<WorkerHandle>(std::move(handle));
}

}  // namespace mirvo
