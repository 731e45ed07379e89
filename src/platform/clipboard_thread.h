#pragma once
// The thread a clipboard of the app's own runs on, as the clipboards that can paste share it:
// it alone touches the clipboard's connection; other threads hand it work (`post`, `call`) and
// wake it through an eventfd its poll loop watches. It also keeps whether the clipboard still
// works. `mutex` and `changed` guard and signal the owner's other shared fields too.
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/error_text.h"
#include "base/fd.h"
#include "base/result.h"
#include "core/log.h"

namespace mirvo::linux_backend {

class ClipboardThread {
 public:
  using Command = std::function<void()>;

  std::mutex mutex;
  std::condition_variable changed;

  ClipboardThread() = default;
  ClipboardThread(const ClipboardThread&) = delete;
  ClipboardThread& operator=(const ClipboardThread&) = delete;
  ~ClipboardThread() { stop(); }

  // Starts `run` on the thread, with SIGPIPE blocked there: a reader that goes away while it
  // is written to must not end the process (the write fails with EPIPE instead).
  Status start(std::function<void()> run) {
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) return fail(posix_error("eventfd", errno));
    thread_ = std::thread([run = std::move(run)] {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
      run();
    });
    return {};
  }

  // Asks the thread to stop and waits for it. The owner calls it before it releases what the
  // thread uses.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex);
      stop_ = true;
    }
    wake_up();
    thread_.join();
  }

  // ---- any thread ----

  // Runs `command` on the thread; should the thread have ended (only when it could no longer
  // wait on anything, the clipboard then unusable), on the caller's.
  void post(Command command) {
    {
      std::lock_guard lock(mutex);
      if (!done_) {
        commands_.push_back(std::move(command));
        wake_up();
        return;
      }
    }
    command();
  }

  // Runs `f` on the thread and waits for its result.
  template <typename F>
  auto call(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

  bool usable() {
    std::lock_guard lock(mutex);
    return gone_.empty();
  }

  // Why the clipboard no longer works; empty while it does.
  std::string why_gone() {
    std::lock_guard lock(mutex);
    return gone_;
  }
  // The same with `mutex` held.
  const std::string& why_gone_locked() const { return gone_; }

  // Marks the clipboard unusable, logs why and wakes whoever waits on `changed`; false when
  // it was already (the first reason stays).
  bool lose(const std::string& why) {
    {
      std::lock_guard lock(mutex);
      if (!gone_.empty()) return false;
      gone_ = why;
    }
    changed.notify_all();
    log_line("clipboard: " + why);
    return true;
  }

  // For a text put on a clipboard that no longer works: true, and one log line the first time.
  bool drops_text() {
    std::lock_guard lock(mutex);
    if (gone_.empty()) return false;
    if (!gone_logged_) log_line("clipboard: the text was not put on the clipboard: " + gone_);
    gone_logged_ = true;
    return true;
  }

  // ---- on the thread ----

  int wake_fd() const { return wake_.get(); }

  // After the poll loop saw the wake descriptor readable.
  void clear_wake() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
  }

  // Runs the commands posted so far; false when the thread is to stop.
  bool run_commands() {
    std::deque<Command> todo;
    bool stopping = false;
    {
      std::lock_guard lock(mutex);
      todo.swap(commands_);
      stopping = stop_;
    }
    for (auto& command : todo) command();
    return !stopping;
  }

  // At the end of the thread: later commands run on their callers' threads, and those left
  // run now.
  void finish() {
    std::deque<Command> left;
    {
      std::lock_guard lock(mutex);
      done_ = true;
      left.swap(commands_);
    }
    for (auto& command : left) command();
  }

 private:
  void wake_up() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }

  UniqueFd wake_;
  std::thread thread_;
  std::deque<Command> commands_;
  bool stop_ = false;
  bool done_ = false;
  std::string gone_;
  bool gone_logged_ = false;
};

}  // namespace mirvo::linux_backend
