// Start-up, the tick, the timers and dispatch of the application state.
#include "app_harness.h"

namespace mirvo {
namespace {

using testing::AppHarness;
using testing::milliseconds;

// The key code is printed in decimal and the mask in lower-case hexadecimal without padding. Zero
// gets no special treatment: an empty mask still prints as 0x0.
TEST(TriggerLabel, FnOrKeyWithHexadecimalMask) {
  EXPECT_EQ(trigger_label(FnTrigger{}), "Fn");
  EXPECT_EQ(trigger_label(Hotkey{49, 0x100000}), "key 49 + 0x100000");
  EXPECT_EQ(trigger_label(Hotkey{0, 0}), "key 0 + 0x0");
  EXPECT_EQ(trigger_label(Hotkey{65535, 0x9e0000}), "key 65535 + 0x9e0000");
}

TEST(RecordingFile, NameHasPidAndNanosecondsInTheTemporaryFolder) {
  AppHarness h;  // points TMPDIR at its own folder
  EXPECT_EQ(recording_file_path(4242, 1'700'000'000'123'456'789),
            h.recordings() / ".mirvo-recording-4242-1700000000123456789.wav");
  // A negative time is clamped to zero, so -5 gives "-7-0.wav" and not a name with a doubled
  // hyphen.
  EXPECT_EQ(recording_file_path(7, -5), h.recordings() / ".mirvo-recording-7-0.wav");
}

// One row of the start-up table. The status is expected both first and last, and taps_installed
// stands for the keyboard tap and the Fn monitor together.
struct StartCase {
  const char* name;
  AppConfig config;
  const char* status;
  bool onboarding_opens;
  bool taps_installed;
};

// Apart from the fresh install, each row takes the ready configuration and changes one thing. The
// taps depend on a usable session alone, while onboarding also opens for a missing completion time
// or version 0. Those two rows therefore expect a ready status with the window open.
std::vector<StartCase> start_cases() {
  AppConfig incomplete_session = testing::ready_config();
  incomplete_session.auth->transcribe_audio_url.clear();
  AppConfig no_completion_time = testing::ready_config();
  no_completion_time.onboarding_completed_at.reset();
  AppConfig version_zero = testing::ready_config();
  version_zero.onboarding_version = 0;
  AppConfig hotkey = testing::ready_config();
  hotkey.trigger = Hotkey{49, 0x100000};
  AppConfig logged_out_but_completed = testing::ready_config();
  // Having completed onboarding once does not keep it closed: without a session it opens again.
  logged_out_but_completed.auth.reset();
  return {
      {"fresh install", testing::fresh_config(), "Configure o Mirvo", true, false},
      {"complete setup", testing::ready_config(), "Pronto (Fn)", false, true},
      {"session without transcription endpoint", incomplete_session, "Configure o Mirvo", true,
       false},
      {"onboarding time missing", no_completion_time, "Pronto (Fn)", true, true},
      {"onboarding version 0", version_zero, "Pronto (Fn)", true, true},
      {"shortcut trigger", hotkey, "Pronto (key 49 + 0x100000)", false, true},
      {"logged out after completing onboarding", logged_out_but_completed, "Configure o Mirvo",
       true, false},
  };
}

TEST(StartUp, StatusOnboardingAndTaps) {
  for (const StartCase& c : start_cases()) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    // The harness starts with the Fn monitor failing, which other tests here rely on; it has to be
    // cleared for fn_alive to reach 1.
    h.fp.taps.fn_error.reset();
    h.launch(c.config);
    // Checking the first status as well as the last catches a wrong text that is shown briefly and
    // then replaced.
    EXPECT_EQ(h.statuses().front(), c.status);
    EXPECT_EQ(h.status(), c.status);
    EXPECT_EQ(h.fp.onboarding.is_open(), c.onboarding_opens);
    EXPECT_EQ(h.fp.onboarding.log.opened, c.onboarding_opens ? 1 : 0);
    EXPECT_EQ(h.fp.taps.keyboard_alive, c.taps_installed ? 1 : 0);
    EXPECT_EQ(h.fp.taps.fn_alive, c.taps_installed ? 1 : 0);
    EXPECT_EQ(h.app->input_runtime()->state.trigger, c.config.trigger);
    EXPECT_FALSE(std::filesystem::exists(h.config_path())) << "start-up saves nothing";
  }
}

TEST(StartUp, IncompleteSessionAnswersRecordingCommandsWithTheLoginGate) {
  AppHarness h;
  AppConfig config = testing::ready_config();
  // The session object is still there, but one empty field makes it count as logged out. A test
  // for has_value() alone would let these commands through.
  config.auth->supabase_publishable_key.clear();
  h.launch(config);
  h.fp.login_dialog.answer = false;
  for (AppCommand c : {AppCommand(cmd::TriggerPressed{}), AppCommand(cmd::TestRecording{})}) {
    SCOPED_TRACE(command_name(c));
    // Emptied for each command, since both run on the same harness. The second must go through the
    // whole gate again, unaffected by the first refusal.
    h.fp.status.history.clear();
    h.send(c);
    EXPECT_EQ(h.statuses(), (std::vector<std::string>{"Entre na plataforma", "Login necessário"}));
    EXPECT_FALSE(h.app->active_recording().has_value());
  }
  // The gate comes before the microphone: a refused command must not open it even for a moment.
  EXPECT_EQ(h.fp.microphone.starts, 0);
}

TEST(StartUp, MissingPermissionsAtLaunchBecomeQueuedNotices) {
  // input_monitoring and keyboard_error are set separately because the permission can be granted
  // and the tap still fail. Both cases show the same status, so the log lines and the access
  // request are what tell them apart.
  struct Case {
    const char* name;
    bool input_monitoring;
    std::optional<std::string> keyboard_error;
    std::vector<std::string> logged;
    bool listen_requested;
  };
  // Without the permission two lines are logged, the missing permission and then the error of the
  // attempt, and access is requested. With it granted, only the tap's own error is logged and
  // nothing is requested.
  const Case cases[] = {
      {"input monitoring not granted",
       false,
       "tap refused",
       {kInputMonitoringMissing, "tap refused"},
       true},
      {"tap cannot be created", true, "could not create tap", {"could not create tap"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    h.fp.permissions.input_monitoring = c.input_monitoring;
    h.fp.taps.keyboard_error = c.keyboard_error;
    h.launch(testing::ready_config());
    // Launch tries the keyboard tap even without the permission, unlike the later retries, which
    // then leave it alone.
    EXPECT_EQ(h.fp.taps.keyboard_installs, 1) << "the tap is attempted anyway";
    EXPECT_EQ(h.app->input_tap(), nullptr);
    EXPECT_EQ(h.status(), "Libere Input Monitoring");
    for (const auto& line : c.logged) EXPECT_TRUE(h.logged(line)) << line;
    // A missing Fn monitor is only logged; the status stays with the keyboard tap.
    EXPECT_TRUE(h.logged("Fn HID tap unavailable: no Fn key"));
    const auto& calls = h.fp.permissions.calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "request_listen_event_access"),
              c.listen_requested ? 1 : 0);
  }
}

TEST(StartUp, MenuGetsASenderIntoTheSameLoop) {
  AppHarness h;
  h.launch(testing::ready_config());
  ASSERT_TRUE(h.menu_sender.connected());
  // Sending only queues the command. The window opens when the executor runs the posted work, as
  // for commands sent through the application's own sender.
  h.menu_sender.try_send(cmd::ShowOnboarding{});
  h.fp.executor.run_posted();
  EXPECT_TRUE(h.fp.onboarding.is_open());
}

TEST(Dispatch, CommandsAreHandledInSendOrder) {
  AppHarness h;
  h.launch(testing::ready_config());
  // A whole dictation is queued before anything runs. Each command needs the state left by the one
  // before: FinishRecording needs the recording, and the transcripts need the run it starts. Any
  // other order would lose text.
  h.app->sender().try_send(cmd::TriggerPressed{});
  h.app->sender().try_send(cmd::FinishRecording{});
  h.app->sender().try_send(cmd::TranscriptReady{"um "});
  h.app->sender().try_send(cmd::TranscriptReady{"dois"});
  h.app->sender().try_send(cmd::TranscriptionFinished{});
  EXPECT_EQ(h.status(), "Pronto (Fn)") << "nothing runs before the loop is woken";
  // One wake-up of the loop is enough to drain all five commands.
  h.fp.executor.run_posted();
  EXPECT_EQ(h.fp.text.typed, "um dois");
  EXPECT_EQ(h.status(), "Concluído");
}

// The login dialog runs a nested event loop; commands sent meanwhile must wait for the
// answer and then run in order, not inside the handler that showed the dialog.
TEST(Dispatch, CommandsSentDuringTheModalDialogRunAfterIt) {
  AppHarness h;
  h.launch(testing::fresh_config());
  // Starts at -1 so that the 0 expected later also proves that the dialog was shown and the
  // callback ran.
  int activations_inside = -1;
  h.fp.login_dialog.while_shown = [&] {
    h.app->sender().try_send(cmd::ShowOnboarding{});
    h.app->sender().try_send(cmd::LoginFailed{"desktop login failed"});
    // Plays the part of the nested event loop: the posted work runs while the Login handler is
    // still on the stack, and must leave both commands queued.
    h.fp.executor.run_posted();
    activations_inside = h.fp.onboarding.log.activations;
  };
  h.fp.status.history.clear();
  h.send(cmd::Login{});
  EXPECT_EQ(activations_inside, 0);
  // The fresh configuration has already opened onboarding at launch, so ShowOnboarding brings the
  // open window forward and counts as one activation.
  EXPECT_EQ(h.fp.onboarding.log.activations, 1);
  // The queued LoginFailed comes after "Aguardando login", so it ends the login that the answer
  // started. Handled inside the dialog it would have come before that login began and left it in
  // progress.
  EXPECT_EQ(h.statuses(), (std::vector<std::string>{"Login necessário", "Aguardando login",
                                                    "Login não concluído"}));
  EXPECT_FALSE(h.app->login_in_progress());
}

TEST(Tick, LoggedOutTicksDoNothingAndAPendingHideWaitsForTheLogin) {
  AppHarness h;
  h.fp.permissions.input_monitoring = false;  // the tap stays missing: retries would show
  h.fp.taps.keyboard_error = "permission missing";
  h.launch(testing::ready_config());
  // From here the test counts the ticks itself, which makes the exact numbers below possible.
  h.manual_ticks();
  h.start_transcription();
  h.send(cmd::NoSpeechDetected{});
  ASSERT_TRUE(h.app->overlay_hide_pending());
  h.send(cmd::Logout{});
  const int fn_installs = h.fp.taps.fn_installs;
  const auto levels = h.fp.overlays.log.levels.size();
  const auto statuses = h.statuses().size();
  // Enough for three tap retries at 60 ticks each and for the whole hide countdown, so a tick that
  // failed to stop at the logged-out check would show in one of the counters.
  h.tick(200);
  EXPECT_TRUE(h.overlay_open());
  EXPECT_TRUE(h.app->overlay_hide_pending());
  // The countdown is paused at its full value and not run down unseen, so after the login it still
  // takes all its ticks.
  EXPECT_EQ(h.app->overlay_hide_ticks(), kOverlayHideTicks);
  EXPECT_EQ(h.fp.taps.fn_installs, fn_installs) << "no tap retry while logged out";
  EXPECT_EQ(h.fp.overlays.log.levels.size(), levels) << "no level metering while logged out";
  EXPECT_EQ(h.statuses().size(), statuses);

  h.send(cmd::LoginSucceeded{testing::full_session()});
  h.tick(kOverlayHideTicks);
  EXPECT_TRUE(h.overlay_open());
  h.tick();
  EXPECT_FALSE(h.overlay_open());
  EXPECT_FALSE(h.app->overlay_hide_pending());
}

TEST(Tick, RetriesTheMissingKeyboardTapEverySixtiethTick) {
  AppHarness h;
  h.fp.taps.keyboard_error = "not yet";
  h.launch(testing::ready_config());
  h.manual_ticks();
  ASSERT_EQ(h.app->input_tap(), nullptr);
  // Launch has already tried both taps, so the retries are counted from here and not from zero.
  const int launch_installs = h.fp.taps.keyboard_installs;
  const int launch_fn = h.fp.taps.fn_installs;

  // The retry belongs to the 60th tick: 59 must do nothing and one more must try.
  h.tick(59);
  EXPECT_EQ(h.fp.taps.keyboard_installs, launch_installs);
  h.tick();
  EXPECT_EQ(h.fp.taps.keyboard_installs, launch_installs + 1);
  EXPECT_EQ(h.fp.taps.fn_installs, launch_fn + 1) << "the missing Fn monitor is retried too";
  EXPECT_EQ(h.status(), "Libere Input Monitoring");
  EXPECT_TRUE(h.logged("failed to install input tap: not yet"));
  EXPECT_FALSE(h.logged("failed to install Fn HID tap: no Fn key"))
      << "the launch already said why; the same error is not repeated every retry";

  h.fp.taps.fn_error = "no readable keyboard";  // a different reason is news
  // Ticks 61 to 120 hold a single retry, which meets the new reason and logs it.
  h.tick(60);
  EXPECT_TRUE(h.logged("failed to install Fn HID tap: no readable keyboard"));
  const auto repeats = [&h] {
    return std::count(h.logs.begin(), h.logs.end(),
                      std::string("failed to install Fn HID tap: no readable keyboard\n"));
  };
  // Two more retries fail for the same reason, and still the line is there once: the log follows
  // changes of the reason, not the number of attempts.
  h.tick(120);
  EXPECT_EQ(repeats(), 1);
  h.fp.taps.fn_error = "no Fn key";

  h.fp.taps.keyboard_error.reset();  // the user granted the permission meanwhile
  // 240 ticks have gone by, a multiple of 60, so the next retry is due on the 60th from here.
  // Lifting the error does not bring it forward.
  h.tick(59);
  EXPECT_EQ(h.app->input_tap(), nullptr);
  h.tick();
  EXPECT_NE(h.app->input_tap(), nullptr);
  EXPECT_EQ(h.status(), "Pronto (Fn)");
  // The counter goes back to zero, so a tap that goes missing later would wait a full interval
  // again.
  EXPECT_EQ(h.app->tap_retry_ticks(), 0);

  const int installs = h.fp.taps.keyboard_installs;
  h.tick(300);
  EXPECT_EQ(h.fp.taps.keyboard_installs, installs) << "no retry once the tap exists";
}

TEST(Tick, WithoutInputMonitoringTheRetryOnlyTriesTheFnMonitor) {
  AppHarness h;
  h.fp.permissions.input_monitoring = false;
  h.fp.taps.keyboard_error = "permission missing";
  h.launch(testing::ready_config());
  h.manual_ticks();
  const int keyboard = h.fp.taps.keyboard_installs;
  const int fn = h.fp.taps.fn_installs;
  h.fp.status.history.clear();
  // 120 ticks hold two retries. Both try the Fn monitor, while the keyboard tap is not attempted
  // and the status is not touched.
  h.tick(120);
  EXPECT_EQ(h.fp.taps.keyboard_installs, keyboard);
  EXPECT_EQ(h.fp.taps.fn_installs, fn + 2);
  EXPECT_TRUE(h.statuses().empty()) << "nothing is shown while the permission is missing";
}

TEST(Tick, OverlayHideClosesOnTheTickThatFindsZero) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.manual_ticks();
  h.start_transcription();
  h.send(cmd::TranscriptionFinished{});
  const auto levels = h.fp.overlays.log.levels.size();
  // Each of these ticks lowers the counter by one and still meters the level. The last one reaches
  // zero but does not close; with a countdown of 2 it would go 2, 1, 0 and close on the third
  // tick.
  h.tick(kOverlayHideTicks);
  EXPECT_TRUE(h.overlay_open());
  EXPECT_EQ(h.app->overlay_hide_ticks(), 0);
  EXPECT_EQ(h.fp.overlays.log.levels.size(), levels + kOverlayHideTicks);
  h.tick();
  EXPECT_FALSE(h.overlay_open());
  EXPECT_EQ(h.app->overlay(), nullptr);
  EXPECT_FALSE(h.app->overlay_hide_pending());
  EXPECT_EQ(h.fp.overlays.log.levels.size(), levels + kOverlayHideTicks)
      << "the closing tick meters nothing";
}

TEST(Tick, MetersTheRecorderLevelWhileAnOverlayExists) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.manual_ticks();
  // A tick before the recording, to show that metering depends on the overlay and not on the tick.
  h.tick();
  EXPECT_TRUE(h.fp.overlays.log.levels.empty()) << "no overlay, nothing to meter";
  h.start_recording();
  h.fp.microphone.level_db = -12.5f;
  h.tick(2);
  // The recorder is gone but the overlay remains for the transcription, so the next tick still
  // reports, with an empty level: -12.5, -12.5, then nullopt.
  h.send(cmd::FinishRecording{});
  h.tick();
  const std::vector<std::optional<float>> expected{-12.5f, -12.5f, std::nullopt};
  EXPECT_EQ(h.fp.overlays.log.levels, expected);
}

TEST(Timers, TickEvery33MillisecondsAndTheUpdaterAfter60Seconds) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.start_recording();
  h.wait(milliseconds(33 * 10));
  EXPECT_EQ(h.fp.overlays.log.levels.size(), 10u);
  // 330 ms have passed, and 60000 - 330 - 1 = 59669 more bring the clock to 59999, one millisecond
  // before the updater is due.
  h.wait(milliseconds(60000 - 33 * 10 - 1));
  EXPECT_EQ(h.fp.updater.initialized, 0);
  h.wait(milliseconds(1));
  EXPECT_EQ(h.fp.updater.initialized, 1);
  h.wait(milliseconds(120000));
  EXPECT_EQ(h.fp.updater.initialized, 1) << "the updater timer fires once";
}

TEST(Dispatch, SystemCommands) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.send(cmd::CheckForUpdates{});
  // No time has passed since launch, so the updater's own timer cannot have done this; the check
  // itself sets the framework up.
  EXPECT_EQ(h.fp.updater.initialized, 1) << "the framework is set up before the check";
  EXPECT_EQ(h.fp.updater.checks, 1);
  h.send(cmd::InitializeUpdater{});
  // An explicit request initializes again even though it was done before, and starts no check.
  EXPECT_EQ(h.fp.updater.initialized, 2);
  EXPECT_EQ(h.fp.updater.checks, 1);

  h.send(cmd::OpenDownloads{});
  EXPECT_EQ(h.fp.desktop.folders, std::vector<std::filesystem::path>{"/home/user/Downloads"});
  h.fp.desktop.downloads.reset();
  // The full histories are copied, so the comparison catches a changed text as well as an added
  // one.
  const auto statuses = h.statuses();
  const auto logs = h.logs;
  h.send(cmd::OpenDownloads{});
  EXPECT_EQ(h.fp.desktop.folders.size(), 1u);
  EXPECT_EQ(h.statuses(), statuses) << "no home: nothing visible";
  EXPECT_EQ(h.logs, logs);
}

}  // namespace
}  // namespace mirvo
