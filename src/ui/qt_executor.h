#pragma once
// The application thread's executor on the Qt event loop.
#include <QObject>
#include <atomic>
#include <memory>

#include "core/executor.h"

namespace mirvo::ui {

// Tasks run on the application object's thread (the QApplication thread). Timers stop,
// and posted tasks that have not run yet are dropped, when the executor is destroyed.
class QtExecutor final : public Executor {
 public:
  QtExecutor();
  ~QtExecutor() override;
  // Thread-safe: a queued call into the event loop.
  void post(std::function<void()> task) override;
  void call_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  std::unique_ptr<RepeatingTimer> call_every(std::chrono::milliseconds interval,
                                             std::function<void()> task) override;

 private:
  std::unique_ptr<QObject> context_;
  // Read by tasks already in the event queue when the executor goes away.
  std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace mirvo::ui
