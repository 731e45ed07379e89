#pragma once
// The application thread's executor on the Qt event loop.
#include <QObject>
#include <memory>

#include "core/executor.h"

namespace mirvo::ui {

// Tasks run on the thread that created the executor (the QApplication thread). Timers
// stop when the executor is destroyed.
class QtExecutor final : public Executor {
 public:
  QtExecutor();
  ~QtExecutor() override;
  // Thread-safe: a queued call into the event loop.
  void post(std::function<void()> task) override;
  void call_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void call_every(std::chrono::milliseconds interval, std::function<void()> task) override;

 private:
  std::unique_ptr<QObject> context_;
};

}  // namespace mirvo::ui
