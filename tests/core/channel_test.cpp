/*
 * Exercises the command channel and the naming of its commands. The first two tests run on one
 * thread, so order, wake-ups and closing can be checked step by step. The third sends from several
 * threads while the main thread receives, packing a thread number and a counter into each command
 * so that a loss or reordering shows. The last one walks the alternatives of the command variant
 * at compile time and compares each name with a list in the same order.
 */
#include "core/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace mirvo {
namespace {

TEST(Channel, DeliversInSendOrderAndWakesOncePerBatch) {
  Channel ch = make_channel();
  int wakes = 0;
  // The counter is read straight after the sends without waiting, so the test relies on the
  // callback having run by the time try_send returns.
  ch.receiver.set_wake([&] { ++wakes; });
  ch.sender.try_send(cmd::TriggerPressed{});
  ch.sender.try_send(cmd::TranscriptReady{"a"});
  ch.sender.try_send(cmd::ReleaseStopElapsed{7});
  EXPECT_EQ(wakes, 1);  // only the empty -> non-empty transition wakes
  EXPECT_EQ(ch.receiver.try_recv(), AppCommand(cmd::TriggerPressed{}));
  EXPECT_EQ(ch.receiver.try_recv(), AppCommand(cmd::TranscriptReady{"a"}));
  EXPECT_EQ(ch.receiver.try_recv(), AppCommand(cmd::ReleaseStopElapsed{7}));
  // An empty channel gives an empty optional instead of blocking. Draining it here also sets up
  // the next send, which again goes from empty to non-empty and so must raise the count to 2.
  EXPECT_FALSE(ch.receiver.try_recv().has_value());
  ch.sender.try_send(cmd::Tick{});
  EXPECT_EQ(wakes, 2);
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneAndClosesWhenSendersAreGone) {
  Channel ch = make_channel();
  // From here two senders share the channel, ch.sender and copy, and both must go before it can
  // count as closed.
  CommandSender copy = ch.sender;
  {
    CommandReceiver r = std::move(ch.receiver);
    EXPECT_FALSE(r.closed());
    copy.try_send(cmd::Quit{});
    // Assigning an empty sender lets go of the first one. Two things still hold the channel open:
    // the live copy and the Quit command that has not been received.
    ch.sender = CommandSender();
    EXPECT_FALSE(r.closed());  // a command is still waiting
    EXPECT_TRUE(r.try_recv().has_value());
    // The last sender goes while the queue is already empty, so nothing can arrive any more and
    // closed() turns true.
    copy = CommandSender();
    EXPECT_TRUE(r.closed());
  }
  // A default-made sender was never tied to a channel; try_send reports that by returning false.
  CommandSender orphan;
  EXPECT_FALSE(orphan.try_send(cmd::Tick{}));
}

TEST(Channel, ManyProducersLoseNothingAndKeepPerSenderOrder) {
  Channel ch = make_channel();
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns its own copy of the sender. The lambda is not mutable, so try_send has to
    // work on a const sender.
    threads.emplace_back([s = ch.sender, t] {
      // The thread number goes in the upper 32 bits and the counter in the lower 32: thread 2 at
      // step 5 sends (2 << 32) | 5, which the receiver splits again.
      for (int i = 0; i < kEach; ++i)
        s.try_send(cmd::ReleaseStopElapsed{std::uint64_t(t) << 32 | std::uint64_t(i)});
    });
  }
  std::vector<std::uint64_t> last(kThreads, 0);
  int received = 0;
  // Receiving starts while the producers may still be sending, and stops at 4 * 5000 = 20000
  // commands.
  while (received < kThreads * kEach) {
    // The one-second limit turns a lost command into a failed assertion instead of a test that
    // hangs.
    auto c = ch.receiver.recv_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(c.has_value());
    const auto g = std::get<cmd::ReleaseStopElapsed>(*c).generation;
    const auto t = g >> 32, i = g & 0xffffffff;
    // Commands of different threads may interleave freely, so each counter is compared only with
    // the last one from the same thread. Counter 0 has no predecessor and is skipped.
    if (i > 0) {
      EXPECT_EQ(last[t] + 1, i);
    }
    last[t] = i;
    ++received;
  }
  for (auto& th : threads) th.join();
}

// Each alternative, default-made at its index, against the names in their fixed order.
TEST(Command, NamesFollowTheAlternatives) {
  const std::vector<std::string_view> names = {"TriggerPressed",
                                               "TriggerReleased",
                                               "ReleaseStopElapsed",
                                               "FinishRecording",
                                               "LockRecording",
                                               "CancelRecording",
                                               "Tick",
                                               "CaptureShortcut",
                                               "ShortcutCaptured",
                                               "ResetTriggerToFn",
                                               "RequestPermissions",
                                               "RequestMicrophone",
                                               "RequestInputMonitoring",
                                               "RequestAccessibility",
                                               "ShowOnboarding",
                                               "RecheckPermissions",
                                               "CompleteOnboarding",
                                               "Login",
                                               "Logout",
                                               "TestRecording",
                                               "OpenDownloads",
                                               "InitializeUpdater",
                                               "CheckForUpdates",
                                               "Quit",
                                               "LoginSucceeded",
                                               "SessionRefreshed",
                                               "LoginFailed",
                                               "PermissionMissing",
                                               "RecordingFailed",
                                               "NoSpeechDetected",
                                               "Transcribing",
                                               "TranscriptReady",
                                               "TranscriptionFinished",
                                               "TranscriptionFailed",
                                               "TapRetryElapsed",
                                               "RetryDictation",
                                               "OpenEngineSettings",
                                               "SaveEngineSettings",
                                               "StoreRemoteDesktopToken"};
  // This must stop the test on a mismatch, because names is indexed below with every variant index
  // and a shorter list would be read past its end.
  ASSERT_EQ(names.size(), std::variant_size_v<AppCommand>);
  const auto check = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    EXPECT_EQ(command_name(AppCommand(std::in_place_index<I>)), names[I]) << "alternative " << I;
  };
  // The fold over the comma operator calls check once per index, from 0 upwards.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (check(std::integral_constant<std::size_t, I>()), ...);
  }
  (std::make_index_sequence<std::variant_size_v<AppCommand>>());
}

}  // namespace
}  // namespace mirvo
