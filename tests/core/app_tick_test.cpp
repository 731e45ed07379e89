// The tick and the tap retry timer run only while something needs them, and what they
// do while running is what a tick that never stops would have done.
#include "app_harness.h"

namespace mirvo {
namespace {

using testing::AppHarness;
using testing::milliseconds;

// The tests below let the application's own timers run by waiting whole periods, where the tests
// of the tick itself send the ticks by hand.
constexpr milliseconds kTick{33};

TEST(TickScheduling, IdleWithTheTapInstalledRunsNoRepeatingTimer) {
  AppHarness h;
  h.launch(testing::ready_config());
  ASSERT_NE(h.app->input_tap(), nullptr);
  EXPECT_FALSE(h.app->tick_running());
  EXPECT_FALSE(h.app->tap_retry_running());
  EXPECT_EQ(h.fp.executor.repeating_timers(), 0u);
  // Twice the updater's 60 seconds, so its one-shot has fired and any timer still pending would be
  // one that should not exist.
  h.wait(milliseconds(120000));
  EXPECT_EQ(h.fp.executor.pending_timers(), 0u) << "the updater's one-shot is all there was";
  EXPECT_EQ(h.status(), "Pronto (Fn)");
}

// The session is checked before the tap: a missing tap alone must not start a retry timer, or a
// logged-out application would keep waking up.
TEST(TickScheduling, LoggedOutRunsNothingEvenWithATapMissing) {
  AppHarness h;
  h.fp.taps.keyboard_error = "permission missing";
  h.launch(testing::fresh_config());
  EXPECT_EQ(h.fp.executor.repeating_timers(), 0u);
  const int installs = h.fp.taps.keyboard_installs;
  h.wait(milliseconds(10000));
  EXPECT_EQ(h.fp.taps.keyboard_installs, installs);
}

TEST(TickScheduling, AHideCountdownThatEndsStopsTheTick) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.start_recording();
  EXPECT_TRUE(h.app->tick_running());
  h.send(cmd::FinishRecording{});
  h.send(cmd::TranscriptionFinished{});
  ASSERT_TRUE(h.app->overlay_hide_pending());
  // Taken after the countdown has begun, so only the ticks of the countdown are counted.
  const auto levels = h.fp.overlays.log.levels.size();
  h.wait(kTick * kOverlayHideTicks);
  EXPECT_TRUE(h.overlay_open());
  EXPECT_TRUE(h.app->tick_running());
  EXPECT_EQ(h.fp.overlays.log.levels.size(), levels + kOverlayHideTicks);
  // The period after zero closes the overlay, and with it goes the last reason to tick, so the
  // timer must stop in that same tick.
  h.wait(kTick);
  EXPECT_FALSE(h.overlay_open());
  EXPECT_FALSE(h.app->tick_running()) << "nothing left to tick for";
  EXPECT_EQ(h.fp.executor.repeating_timers(), 0u);
  h.wait(milliseconds(5000));
  EXPECT_EQ(h.fp.overlays.log.levels.size(), levels + kOverlayHideTicks);
}

TEST(TickScheduling, ARecordingStartedDuringACountdownKeepsOneTickAtItsPace) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.start_recording();
  h.send(cmd::FinishRecording{});
  h.send(cmd::TranscriptionFinished{});
  // Ten periods into the countdown the tick is already running, which is the state in which a
  // second one could be started by mistake.
  h.wait(kTick * 10);
  h.start_recording();
  EXPECT_FALSE(h.app->overlay_hide_pending());
  EXPECT_EQ(h.fp.executor.repeating_timers(), 1u);
  h.fp.microphone.level_db = -7.0f;
  const auto levels = h.fp.overlays.log.levels.size();
  // Two timers side by side would give 60 levels in these 30 periods, and one that was restarted
  // late could give fewer than 30.
  h.wait(kTick * 30);
  EXPECT_TRUE(h.overlay_open()) << "the countdown was called off";
  ASSERT_EQ(h.fp.overlays.log.levels.size(), levels + 30) << "one level every 33 ms";
  EXPECT_EQ(h.fp.overlays.log.levels.back(), std::optional<float>(-7.0f));

  h.send(cmd::CancelRecording{});
  // 3000 ms hold 90 whole periods, enough for the new countdown that the cancel starts and for the
  // tick that closes the overlay.
  h.wait(milliseconds(3000));
  EXPECT_FALSE(h.overlay_open());
  EXPECT_FALSE(h.app->tick_running());
}

TEST(TickScheduling, ALoginResumesTheCountdownThatTheLogoutPaused) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.start_transcription();
  h.send(cmd::NoSpeechDetected{});
  h.send(cmd::Logout{});
  // The hide is still pending, but without a session it no longer keeps the tick alive. The
  // countdown is paused because no timer runs at all.
  EXPECT_FALSE(h.app->tick_running());
  h.wait(milliseconds(10000));
  EXPECT_TRUE(h.overlay_open()) << "the hide waits for the login";
  h.send(cmd::LoginSucceeded{testing::full_session()});
  EXPECT_TRUE(h.app->tick_running());
  // No time passed between the start of the countdown and the logout, so all its ticks are still
  // to come.
  h.wait(kTick * kOverlayHideTicks);
  EXPECT_TRUE(h.overlay_open());
  h.wait(kTick);
  EXPECT_FALSE(h.overlay_open());
  EXPECT_FALSE(h.app->tick_running());
}

TEST(TapRetry, EveryTwoSecondsWhileTheTapIsMissingThenStops) {
  AppHarness h;
  h.fp.taps.keyboard_error = "not yet";
  h.launch(testing::ready_config());
  EXPECT_FALSE(h.app->tick_running());
  EXPECT_TRUE(h.app->tap_retry_running());
  const int installs = h.fp.taps.keyboard_installs;
  // Stops one millisecond short, so the next wait shows that the retry comes exactly at the
  // interval.
  h.wait(kTapRetryInterval - milliseconds(1));
  EXPECT_EQ(h.fp.taps.keyboard_installs, installs);
  h.wait(milliseconds(1));
  EXPECT_EQ(h.fp.taps.keyboard_installs, installs + 1);
  EXPECT_EQ(h.status(), "Libere Input Monitoring");
  EXPECT_TRUE(h.logged("failed to install input tap: not yet"));

  h.fp.taps.keyboard_error.reset();  // the user granted the permission meanwhile
  h.wait(kTapRetryInterval);
  EXPECT_NE(h.app->input_tap(), nullptr);
  EXPECT_EQ(h.status(), "Pronto (Fn)");
  // The retry that succeeds also ends its own timer; no further command is needed.
  EXPECT_FALSE(h.app->tap_retry_running());
  EXPECT_EQ(h.fp.executor.repeating_timers(), 0u);
  h.wait(milliseconds(60000));
  // One attempt failed and one succeeded. The extra minute adds none.
  EXPECT_EQ(h.fp.taps.keyboard_installs, installs + 2);
}

TEST(TapRetry, RestartsWhenTheTapGoesMissingAgain) {
  AppHarness h;
  h.launch(testing::ready_config());
  ASSERT_FALSE(h.app->tap_retry_running());
  h.send(cmd::Logout{});
  EXPECT_FALSE(h.app->tap_retry_running()) << "no retry while logged out";
  // Set while logged out, so the attempt made at login is the one that fails and has to start the
  // retry timer again.
  h.fp.taps.keyboard_error = "revoked";
  h.send(cmd::LoginSucceeded{testing::full_session()});
  ASSERT_EQ(h.app->input_tap(), nullptr);
  EXPECT_TRUE(h.app->tap_retry_running());
  const int installs = h.fp.taps.keyboard_installs;
  h.wait(kTapRetryInterval * 3);
  EXPECT_EQ(h.fp.taps.keyboard_installs, installs + 3);
}

TEST(TapRetry, ARunningTickCountsTheRetryAndTheTimerTakesOverAfterIt) {
  AppHarness h;
  h.fp.taps.keyboard_error = "not yet";
  h.launch(testing::ready_config());
  const int installs = h.fp.taps.keyboard_installs;
  h.send(cmd::TestRecording{});  // from the menu: no tap needed
  ASSERT_TRUE(h.app->active_recording().has_value());
  EXPECT_TRUE(h.app->tick_running());
  EXPECT_FALSE(h.app->tap_retry_running()) << "one retry clock at a time";
  // While the tick runs it keeps the retry clock: 60 ticks of 33 ms are 1980 ms. With the timer
  // running beside it there could be two attempts.
  h.wait(kTick * kTapRetryTicks);
  EXPECT_EQ(h.fp.taps.keyboard_installs, installs + 1) << "the 60th tick retried";

  h.send(cmd::CancelRecording{});
  // The countdown takes its ticks to reach zero and one more to close; only then does the tick
  // stop and hand over to the timer.
  h.wait(kTick * (kOverlayHideTicks + 1));
  ASSERT_FALSE(h.overlay_open());
  EXPECT_FALSE(h.app->tick_running());
  EXPECT_TRUE(h.app->tap_retry_running());
  // Counted afresh, because the ticks of the countdown may have made a retry of their own.
  const int after_tick = h.fp.taps.keyboard_installs;
  h.wait(kTapRetryInterval);
  EXPECT_EQ(h.fp.taps.keyboard_installs, after_tick + 1);
}

TEST(TapRetry, ARetryAlreadySentWhenTheTapCameBackDoesNothing) {
  AppHarness h;
  h.launch(testing::ready_config());
  ASSERT_NE(h.app->input_tap(), nullptr);
  const int installs = h.fp.taps.keyboard_installs;
  const auto statuses = h.statuses().size();
  // Sent by hand, as if the timer had queued it just before it was stopped. Stopping a timer does
  // not take back a command already sent, so the handler has to look again whether the tap is
  // missing.
  h.send(cmd::TapRetryElapsed{});
  EXPECT_EQ(h.fp.taps.keyboard_installs, installs);
  EXPECT_EQ(h.statuses().size(), statuses);
}

}  // namespace
}  // namespace mirvo
