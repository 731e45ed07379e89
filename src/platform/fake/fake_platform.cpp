/*
 * Runs tasks in virtual time and hands out fake platform objects that report back to the fake that
 * made them. Posted tasks wait in a deque guarded by a mutex; timers sit in a plain vector from
 * which advance() fires the earliest due, draining the posted tasks after each. The microphone,
 * tap and window functions return the configured error if one is set, and otherwise an object
 * holding pointers into the fake, which must therefore outlive it.
 */
#include "fake_platform.h"

#include <algorithm>
#include <fstream>

namespace mirvo::fake {

void VirtualExecutor::post(std::function<void()> task) {
  // The lock covers only the queue, so other threads may post; the timers have no lock and belong
  // to the thread that advances time.
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
}

void VirtualExecutor::call_after(std::chrono::milliseconds delay, std::function<void()> task) {
  // The delay counts from virtual time: at 100 ms a delay of 50 ms is due at 150 ms. Interval 0
  // marks a one-shot.
  timers_.push_back({now_ + delay, std::chrono::milliseconds(0), seq_++, std::move(task)});
}

class VirtualRepeatingTimer final : public RepeatingTimer {
 public:
  VirtualRepeatingTimer(VirtualExecutor* executor, std::uint64_t seq)
      : executor_(executor), seq_(seq) {}
  // Finds no match, and so does nothing, once drop_repeating() has removed the timer. The executor
  // must still exist here.
  ~VirtualRepeatingTimer() override { executor_->cancel(seq_); }
  // A copy would cancel the timer when destroyed, while the first handle is still in use.
  VirtualRepeatingTimer(const VirtualRepeatingTimer&) = delete;
  VirtualRepeatingTimer& operator=(const VirtualRepeatingTimer&) = delete;

 private:
  VirtualExecutor* executor_;
  std::uint64_t seq_;
};

std::unique_ptr<RepeatingTimer> VirtualExecutor::call_every(std::chrono::milliseconds interval,
                                                            std::function<void()> task) {
  const std::uint64_t seq = seq_++;
  timers_.push_back({now_ + interval, interval, seq, std::move(task)});
  return std::make_unique<VirtualRepeatingTimer>(this, seq);
}

void VirtualExecutor::cancel(std::uint64_t seq) {
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [seq](const Timer& t) { return t.seq == seq; }),
                timers_.end());
}

std::size_t VirtualExecutor::repeating_timers() const {
  return static_cast<std::size_t>(std::count_if(
      timers_.begin(), timers_.end(), [](const Timer& t) { return t.interval.count() > 0; }));
}

void VirtualExecutor::drop_repeating() {
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [](const Timer& t) { return t.interval.count() > 0; }),
                timers_.end());
}

void VirtualExecutor::run_posted() {
  for (;;) {
    std::function<void()> task;
    {
      // The lock ends with this block, before the task runs: a task that posts would otherwise
      // deadlock. What it posts runs in this same loop.
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
  }
}

void VirtualExecutor::advance(std::chrono::milliseconds by) {
  const auto end = now_ + by;
  // Tasks already posted run at the old time, so timers they add count from it and can still fire
  // below.
  run_posted();
  for (;;) {
    // Searched anew each round, since a task may have added or cancelled timers. Equal due times
    // fire in order of creation.
    auto next =
        std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
          return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
    if (next == timers_.end() || next->due > end) break;
    // Time stands at the due moment while the task runs, so a timer it starts counts from there
    // and not from `end`.
    now_ = next->due;
    // The task is copied and the timer moved on or erased before the call, because the task may
    // change `timers_` and leave `next` dangling.
    std::function<void()> task = next->task;
    if (next->interval.count() > 0) {
      // With an interval of 100 ms, advancing from 0 by 250 ms fires at 100 and 200 and leaves the
      // timer due at 300.
      next->due += next->interval;
    } else {
      timers_.erase(next);
    }
    task();
    run_posted();
  }
  now_ = end;
}

Result<std::unique_ptr<AudioRecorder>> FakeMicrophone::start(const std::filesystem::path& path) {
  ++starts;
  // A failed start is counted in `starts`, but leaves no file and no entry in `paths`.
  if (start_error) return fail(*start_error);
  if (create_file) std::ofstream(path, std::ios::binary) << "RIFF";
  paths.push_back(path);
  return std::unique_ptr<AudioRecorder>(std::make_unique<FakeRecorder>(path, &level_db, &stops));
}

void FakePermissions::open_settings_pane(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::Microphone: calls.push_back("open_pane:microphone"); break;
    case SettingsPane::Accessibility: calls.push_back("open_pane:accessibility"); break;
    case SettingsPane::InputMonitoring: calls.push_back("open_pane:input_monitoring"); break;
  }
}

Result<std::unique_ptr<TapHandle>> FakeInputTaps::install_keyboard_tap(
    std::shared_ptr<SharedInputRuntime> rt) {
  ++keyboard_installs;
  // Kept even when the install fails.
  runtime = rt;
  if (keyboard_error) return fail(*keyboard_error);
  return std::unique_ptr<TapHandle>(std::make_unique<FakeTapHandle>(&keyboard_alive));
}

Result<std::unique_ptr<TapHandle>> FakeInputTaps::install_fn_monitor(
    std::shared_ptr<SharedInputRuntime> rt) {
  ++fn_installs;
  runtime = rt;
  if (fn_error) return fail(*fn_error);
  return std::unique_ptr<TapHandle>(std::make_unique<FakeTapHandle>(&fn_alive));
}

Result<std::unique_ptr<OverlayWindow>> FakeOverlayWindows::open(CommandSender) {
  if (open_error) return fail(*open_error);
  ++log.opened;
  log.states.push_back(OverlayState::Recording);
  return std::unique_ptr<OverlayWindow>(std::make_unique<FakeOverlayWindow>(&log));
}

Result<std::unique_ptr<OnboardingWindow>> FakeOnboardingWindows::open(
    const OnboardingSnapshot& snapshot, CommandSender) {
  if (open_error) return fail(*open_error);
  ++log.opened;
  // A new window starts open, whatever the user did to the previous one.
  log.closed_by_user = false;
  log.snapshots.push_back(snapshot);
  return std::unique_ptr<OnboardingWindow>(std::make_unique<FakeOnboardingWindow>(&log));
}

Result<StartedLogin> FakeLoginFlow::start_login_flow(CommandSender sender,
                                                     const std::string& platform_url) {
  platform_urls.push_back(platform_url);
  last_sender = sender;
  if (error) return fail(*error);
  // The test keeps one reference and the handle the other, so the worker can be inspected after
  // the application drops the handle.
  auto poller = std::make_shared<FakeWorker>();
  pollers.push_back(poller);
  return StartedLogin{platform_url + "/desktop-code/0123456789abcdef0123456789abcdef",
                      std::make_unique<FakeWorkerHandle>(poller)};
}

}  // namespace mirvo::fake
