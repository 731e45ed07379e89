/*
 * Checks that the Qt executor runs its work on the application thread: tasks posted from another
 * thread, one-shot and repeating timers, and a command channel whose wake hook posts a drain.
 * Posted tasks and timers wait for the event loop, so each test sets up its work and then spins
 * the loop with run_until. It is given either a condition to wait for or one that stays false,
 * which just lets a fixed time pass.
 */
#include "ui/qt_executor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <thread>

#include "qt_test_util.h"

namespace mirvo::ui {
namespace {

// Spins the event loop until `done` or a generous deadline.
template <typename F>
bool run_until(F done, int deadline_ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < deadline_ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // Asks once more after the loop, so a condition met in the last round counts even when the
  // deadline has passed.
  return done();
}

TEST(QtExecutor, PostFromAnyThreadRunsOnTheApplicationThreadInOrder) {
  QtExecutor executor;
  const auto main_id = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> wrong_thread{false};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      executor.post([&, i] {
        if (std::this_thread::get_id() != main_id) wrong_thread = true;
        order.push_back(i);
      });
    }
  });
  worker.join();
  ASSERT_TRUE(run_until([&] { return order.size() == 100; }));
  EXPECT_FALSE(wrong_thread);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(QtExecutor, TimersFireOnceOrRepeatAndStopWithTheExecutor) {
  int once = 0, every = 0;
  {
    // Locals are destroyed in reverse order, so this handle's destructor runs when the executor is
    // already gone.
    std::unique_ptr<RepeatingTimer> timer;  // outlives the executor
    QtExecutor executor;
    executor.call_after(std::chrono::milliseconds(20), [&] { ++once; });
    timer = executor.call_every(std::chrono::milliseconds(5), [&] { ++every; });
    ASSERT_TRUE(run_until([&] { return once == 1 && every >= 3; }));
    // The 50 ms leave room for the 20 ms one-shot to fire a second time if it repeated.
    run_until([] { return false; }, 50);
    EXPECT_EQ(once, 1);
  }
  const int stopped_at = every;
  run_until([] { return false; }, 50);
  EXPECT_EQ(every, stopped_at) << "the repeating timer ended with its executor";
}

TEST(QtExecutor, DestroyingTheHandleStopsTheRepeatingTimer) {
  QtExecutor executor;
  int stopped = 0, running = 0;
  auto stopped_timer = executor.call_every(std::chrono::milliseconds(5), [&] { ++stopped; });
  auto running_timer = executor.call_every(std::chrono::milliseconds(5), [&] { ++running; });
  ASSERT_TRUE(run_until([&] { return stopped >= 2; }));
  stopped_timer.reset();
  const int stopped_at = stopped;
  // The other timer going on shows the event loop ran long enough for another firing.
  const int running_at = running;
  ASSERT_TRUE(run_until([&] { return running >= running_at + 3; }));
  EXPECT_EQ(stopped, stopped_at);
}

TEST(QtExecutor, TasksPostedBeforeTheExecutorWentAwayAreDropped) {
  bool ran = false;
  {
    QtExecutor executor;
    executor.post([&] { ran = true; });
  }
  run_until([] { return false; }, 50);
  EXPECT_FALSE(ran);
}

TEST(QtExecutor, ChannelWakeUpDrainsWithoutPolling) {
  // The wiring RecorderApp uses: the channel's wake hook posts a drain.
  QtExecutor executor;
  Channel channel = make_channel();
  std::vector<AppCommand> handled;
  channel.receiver.set_wake([&] {
    // The drain reads until the channel is empty, so the test holds whether the two sends lead to
    // one drain or two.
    executor.post([&] {
      while (auto c = channel.receiver.try_recv()) handled.push_back(*c);
    });
  });
  std::thread worker([sender = channel.sender] {
    sender.try_send(cmd::Transcribing{});
    sender.try_send(cmd::TranscriptReady{"olá"});
  });
  worker.join();
  ASSERT_TRUE(run_until([&] { return handled.size() == 2; }));
  EXPECT_EQ(handled[1], AppCommand(cmd::TranscriptReady{"olá"}));
}

}  // namespace
}  // namespace mirvo::ui
