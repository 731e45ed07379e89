#include "qt_executor.h"

#include <QMetaObject>
#include <QTimer>

namespace mirvo::ui {

QtExecutor::QtExecutor() : context_(std::make_unique<QObject>()) {}

QtExecutor::~QtExecutor() = default;

void QtExecutor::post(std::function<void()> task) {
  // Safe from any thread: the context object lives on the application thread, and a
  // queued invocation is delivered there. If the context is gone the task is dropped.
  QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::QueuedConnection);
}

void QtExecutor::call_after(std::chrono::milliseconds delay, std::function<void()> task) {
  QTimer::singleShot(delay, Qt::PreciseTimer, context_.get(), std::move(task));
}

void QtExecutor::call_every(std::chrono::milliseconds interval, std::function<void()> task) {
  auto* timer = new QTimer(context_.get());
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(interval);
  QObject::connect(timer, &QTimer::timeout, context_.get(), std::move(task));
  timer->start();
}

}  // namespace mirvo::ui
