#include "qt_executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace mirvo::ui {

QtExecutor::QtExecutor()
    : context_(std::make_unique<QObject>()), alive_(std::make_shared<std::atomic<bool>>(true)) {}

QtExecutor::~QtExecutor() { alive_->store(false); }

void QtExecutor::post(std::function<void()> task) {
  // Safe from any thread: a queued call to the application object, which outlives the
  // executor, is delivered on its thread. A worker may post while the executor is being
  // torn down, so the task checks that the executor still exists before it runs.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [alive = alive_, task = std::move(task)] {
        if (alive->load()) task();
      },
      Qt::QueuedConnection);
}

void QtExecutor::call_after(std::chrono::milliseconds delay, std::function<void()> task) {
  QTimer::singleShot(delay, Qt::PreciseTimer, context_.get(), std::move(task));
}

namespace {

// Owns one QTimer; the executor's context owns it too (as its parent), so whichever goes
// first ends it.
class QtRepeatingTimer final : public RepeatingTimer {
 public:
  explicit QtRepeatingTimer(QTimer* timer) : timer_(timer) {}
  ~QtRepeatingTimer() override { delete timer_.data(); }
  QtRepeatingTimer(const QtRepeatingTimer&) = delete;
  QtRepeatingTimer& operator=(const QtRepeatingTimer&) = delete;

 private:
  QPointer<QTimer> timer_;
};

}  // namespace

std::unique_ptr<RepeatingTimer> QtExecutor::call_every(std::chrono::milliseconds interval,
                                                       std::function<void()> task) {
  auto* timer = new QTimer(context_.get());
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(interval);
  QObject::connect(timer, &QTimer::timeout, context_.get(), std::move(task));
  timer->start();
  return std::make_unique<QtRepeatingTimer>(timer);
}

}  // namespace mirvo::ui
