// Onboarding progress: the snapshot, the window's life and CompleteOnboarding.
#include <functional>

#include "app_harness.h"

namespace mirvo {
namespace {

using testing::AppHarness;

// A status value a newer system might add; it must count as not asked yet.
const auto kUnknownMicrophoneValue = static_cast<MicrophoneAccess>(42);

// A failed EXPECT does not stop the function, so the empty case must still return something:
// calling back() on an empty vector is undefined. The caller then compares against a default
// snapshot, and the test is already marked as failed. ASSERT cannot be used here because it needs
// a void function.
OnboardingSnapshot last_snapshot(const AppHarness& h) {
  EXPECT_FALSE(h.fp.onboarding.log.snapshots.empty());
  return h.fp.onboarding.log.snapshots.empty() ? OnboardingSnapshot{}
                                               : h.fp.onboarding.log.snapshots.back();
}

// Each row launches a fresh application, changes its state with setup and then sends
// ShowOnboarding, so the snapshot read last was built after the change. The rows also fix the
// precedence: a running transcription keeps its text even while a permission is missing.
TEST(OnboardingSnapshot, StatusTextTable) {
  struct Case {
    const char* name;
    AppConfig config;
    std::function<void(AppHarness&)> setup;
    const char* text;
  };
  AppConfig no_supabase = testing::ready_config();
  // Only the URL is emptied and the auth value stays present, so the row proves that a stored but
  // incomplete session is treated as logged out.
  no_supabase.auth->supabase_url.clear();
  // The fake Fn monitor finds no keyboard reporting Fn, as on most laptops: only a shortcut
  // makes the test possible.
  AppConfig shortcut = testing::ready_config();
  // Hotkey takes the key code first and the modifier flags second. With this trigger the status no
  // longer depends on Fn being readable.
  shortcut.trigger = Hotkey{49, 0x40000};
  const Case cases[] = {
      {"transcribing", testing::ready_config(), [](AppHarness& h) { h.start_transcription(); },
       "Transcrevendo o teste..."},
      {"transcribing with a permission missing", testing::ready_config(),
       [](AppHarness& h) {
         // The transcription has to start while all permissions are still granted; accessibility
         // is withdrawn only afterwards, so the two conditions overlap.
         h.start_transcription();
         h.fp.permissions.accessibility = false;
       },
       "Transcrevendo o teste..."},
      {"recording", testing::ready_config(), [](AppHarness& h) { h.start_recording(); },
       "Gravando teste..."},
      {"ready", shortcut, nullptr, "Pronto para testar."},
      {"Fn cannot be read", testing::ready_config(), nullptr, "Aguardando permissões do sistema."},
      {"microphone not asked", testing::ready_config(),
       [](AppHarness& h) { h.fp.microphone.access = MicrophoneAccess::NotDetermined; },
       "Aguardando permissões do sistema."},
      {"accessibility missing", testing::ready_config(),
       [](AppHarness& h) { h.fp.permissions.accessibility = false; },
       "Aguardando permissões do sistema."},
      {"input monitoring missing", testing::ready_config(),
       [](AppHarness& h) { h.fp.permissions.input_monitoring = false; },
       "Aguardando permissões do sistema."},
      {"logged out", testing::fresh_config(), nullptr, "Aguardando login pelo navegador."},
      {"session without supabase_url", no_supabase, nullptr, "Aguardando login pelo navegador."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    h.launch(c.config);
    // A row with nullptr holds an empty std::function, which tests false. Calling it without this
    // check would throw std::bad_function_call.
    if (c.setup) c.setup(h);
    h.send(cmd::ShowOnboarding{});
    EXPECT_EQ(last_snapshot(h).status_text, c.text);
  }
}

// Follows one configuration through its states: Fn readable, Fn unreadable, a shortcut being
// captured, the shortcut stored, and back to Fn. The flag must follow both the trigger and the
// keyboard, so recording a shortcut clears it and returning to Fn sets it again.
TEST(OnboardingSnapshot, UnreadableFnAsksForAShortcutUntilOneIsRecorded) {
  AppConfig config = testing::ready_config();
  config.onboarding_completed_at.reset();
  config.onboarding_version = 0;
  {
    // The inner block ends this application before the second harness is built, so the two never
    // run side by side.
    AppHarness readable;
    readable.fp.taps.fn_error.reset();  // a keyboard that reports Fn, readable
    readable.launch(config);
    readable.send(cmd::ShowOnboarding{});
    EXPECT_FALSE(last_snapshot(readable).fn_unreadable);
    EXPECT_EQ(last_snapshot(readable).status_text, "Pronto para testar.");
  }
  AppHarness h;
  h.launch(config);
  h.send(cmd::ShowOnboarding{});
  OnboardingSnapshot s = last_snapshot(h);
  EXPECT_TRUE(s.fn_unreadable);
  EXPECT_FALSE(s.capturing_shortcut);
  EXPECT_EQ(s.trigger_name, "Fn");

  h.send(cmd::CaptureShortcut{});
  EXPECT_TRUE(last_snapshot(h).capturing_shortcut) << "the window shows that a key is awaited";

  // The flags come first here and the key second, the reverse of Hotkey{49, 0x40000}. Swapping
  // them would still compile, and the label checks below would catch it.
  h.send(cmd::ShortcutCaptured{0x40000, 49});
  s = last_snapshot(h);
  EXPECT_FALSE(s.fn_unreadable);
  EXPECT_FALSE(s.capturing_shortcut);
  EXPECT_EQ(s.trigger_name, "Control+Espaço");
  // The snapshot carries two texts for the same trigger: trigger_name is the readable form shown
  // above, while trigger_label keeps the raw key and flags. The status line is built from the
  // label, as the check on h.status() shows.
  EXPECT_EQ(s.trigger_label, "key 49 + 0x40000");
  EXPECT_EQ(s.status_text, "Pronto para testar.");
  EXPECT_EQ(h.status(), "Pronto (key 49 + 0x40000)");

  h.send(cmd::ResetTriggerToFn{});
  EXPECT_TRUE(last_snapshot(h).fn_unreadable) << "back to Fn, which still cannot be read";
}

// The trigger is Fn and unreadable in every row, so only the shortcut mechanism decides the
// outcome. With Evdev or the default the window must ask for a shortcut; with a compositor binding
// or the global shortcuts portal something else starts the dictation and the application counts as
// ready.
TEST(OnboardingSnapshot, WaylandMechanismsComeFromThePermissions) {
  // Trigger Fn, and no keyboard that reports it (the fake Fn monitor's default).
  AppConfig config = testing::ready_config();
  config.onboarding_completed_at.reset();
  config.onboarding_version = 0;
  struct Case {
    const char* name;
    InputMechanisms mechanisms;
    bool fn_unreadable;
    const char* status;
  } cases[] = {
      {"X11", {}, true, "Aguardando permissões do sistema."},
      {"evdev, and no keyboard that reports Fn",
       {TypingMechanism::VirtualKeyboard, ShortcutMechanism::Evdev, {}},
       true,
       "Aguardando permissões do sistema."},
      // The binding, not Fn, starts a dictation: nothing to record.
      {"a compositor binding",
       {TypingMechanism::Clipboard, ShortcutMechanism::CompositorBinding, {}},
       false,
       "Pronto para testar."},
      // So does the desktop's global shortcut, with a key or before the user chose one.
      {"the desktop's global shortcut",
       {TypingMechanism::RemoteDesktopPortal, ShortcutMechanism::GlobalShortcutsPortal,
        "Ctrl+Space"},
       false,
       "Pronto para testar."},
      {"the desktop's global shortcut without a key",
       {TypingMechanism::RemoteDesktopPortal, ShortcutMechanism::GlobalShortcutsPortal, ""},
       false,
       "Pronto para testar."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    // Set before launch, so the application starts with these mechanisms already in place rather
    // than meeting them as a later change.
    h.fp.permissions.mechanisms = c.mechanisms;
    h.launch(config);
    h.send(cmd::ShowOnboarding{});
    OnboardingSnapshot s = last_snapshot(h);
    // Compares the whole struct, so the typing mechanism and the portal's key text must reach the
    // window unchanged too, not just the shortcut mechanism that drives the flag.
    EXPECT_EQ(s.mechanisms, c.mechanisms);
    EXPECT_EQ(s.fn_unreadable, c.fn_unreadable);
    EXPECT_EQ(s.status_text, c.status);

    // Asked again on every refresh: the user joined the input group meanwhile.
    h.fp.permissions.mechanisms.shortcut = ShortcutMechanism::Evdev;
    // The probe was changed behind the application's back, so the new value can only arrive if
    // this command reads the mechanisms again instead of reusing those from launch.
    h.send(cmd::RecheckPermissions{});
    EXPECT_EQ(last_snapshot(h).mechanisms.shortcut, ShortcutMechanism::Evdev);
  }
}

// Completion must go through although the trigger is still Fn and no keyboard reports it: the
// compositor binding starts the dictation, and typing through the clipboard is accepted as well.
TEST(CompleteOnboarding, WaylandBindingAndClipboardDoNotHoldItBack) {
  AppHarness h;
  h.fp.permissions.mechanisms = {
      TypingMechanism::Clipboard, ShortcutMechanism::CompositorBinding, {}};
  AppConfig config = testing::ready_config();
  config.onboarding_version = 0;
  config.onboarding_completed_at.reset();
  h.launch(config);
  // A configuration without the completion mark opens the window at launch, so no ShowOnboarding
  // is needed. Fatal on purpose, since the closing checked below would otherwise prove nothing.
  ASSERT_TRUE(h.fp.onboarding.is_open());
  h.send(cmd::CompleteOnboarding{});
  EXPECT_EQ(h.app->config().onboarding_version, 1u);
  EXPECT_EQ(h.app->onboarding(), nullptr);
}

TEST(OnboardingSnapshot, FieldsFollowTheConfigurationAndTheProbes) {
  AppHarness h;
  AppConfig config = testing::ready_config();
  // The email still comes from the stored session while logged_in turns false, so the window can
  // name the user and yet ask for a new login.
  config.auth->supabase_url.clear();  // stored but incomplete
  config.trigger = Hotkey{49, 0x100000};
  h.launch(config);
  // Withdrawn after launch, so the snapshot must take it from a new probe. The completion flag
  // stays true below because it comes from the configuration and not from the current permissions.
  h.fp.permissions.accessibility = false;
  h.send(cmd::ShowOnboarding{});
  const OnboardingSnapshot s = last_snapshot(h);
  EXPECT_EQ(s.trigger_label, "key 49 + 0x100000");
  EXPECT_EQ(s.user_email, "ana@example.com");
  EXPECT_FALSE(s.logged_in);
  EXPECT_TRUE(s.onboarding_completed);
  EXPECT_EQ(s.microphone, PermissionState::Granted);
  EXPECT_TRUE(s.accessibility_missing);
  EXPECT_FALSE(s.input_monitoring_missing);

  AppHarness fresh;
  fresh.launch(testing::fresh_config());
  // No command is sent to this harness: the snapshot is the one handed over when launch opened the
  // window for a configuration without onboarding.
  const OnboardingSnapshot f = last_snapshot(fresh);
  EXPECT_EQ(f.user_email, std::nullopt);
  EXPECT_FALSE(f.onboarding_completed);
  EXPECT_EQ(f.trigger_label, "Fn");
}

// Five system values fold into three window states: Restricted joins Denied, because the user has
// to act outside the prompt in both, and a value unknown to the program falls back to
// NotDetermined.
TEST(OnboardingSnapshot, MicrophoneStates) {
  const std::pair<MicrophoneAccess, PermissionState> cases[] = {
      {MicrophoneAccess::Authorized, PermissionState::Granted},
      {MicrophoneAccess::Denied, PermissionState::Denied},
      {MicrophoneAccess::Restricted, PermissionState::Denied},
      {MicrophoneAccess::NotDetermined, PermissionState::NotDetermined},
      {kUnknownMicrophoneValue, PermissionState::NotDetermined},
  };
  for (const auto& [access, state] : cases) {
    SCOPED_TRACE(static_cast<int>(access));
    AppHarness h;
    h.launch(testing::fresh_config());
    // Launch has already delivered a snapshot with the fake's earlier value, so ShowOnboarding
    // must probe again for the new one to appear.
    h.fp.microphone.access = access;
    h.send(cmd::ShowOnboarding{});
    EXPECT_EQ(last_snapshot(h).microphone, state);
  }
}

// Checks the same fallback on the dictation path: pressing the trigger with an unknown value
// requests access exactly once and never starts the microphone.
TEST(OnboardingSnapshot, UnknownMicrophoneValueAsksLikeNotDetermined) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.fp.microphone.access = kUnknownMicrophoneValue;
  h.send(cmd::TriggerPressed{});
  EXPECT_EQ(h.status(), "Permita o microfone");
  EXPECT_EQ(h.fp.microphone.starts, 0);
  EXPECT_EQ(h.fp.permissions.calls, std::vector<std::string>{"request_microphone"});
}

TEST(OnboardingSnapshot, TestDictationShowsRecordingUntilTheDictationEnds) {
  AppHarness h;
  h.fp.taps.fn_error.reset();  // Fn can be read
  h.launch(testing::ready_config());
  h.send(cmd::ShowOnboarding{});
  h.send(cmd::TestRecording{});
  EXPECT_EQ(last_snapshot(h).status_text, "Gravando teste...");
  // Taken after the recording began, so the refresh caused by its start is already counted and any
  // later growth comes from the stop or the worker's reports.
  const auto count = h.fp.onboarding.log.snapshots.size();
  h.wait(std::chrono::milliseconds(3000));  // the test timer stops it
  ASSERT_TRUE(h.app->transcribing());
  h.send(cmd::Transcribing{});
  h.send(cmd::TranscriptReady{"teste"});
  EXPECT_EQ(h.fp.onboarding.log.snapshots.size(), count) << "stop and reports do not refresh";
  // The snapshot is a copy from the last refresh, not a live view: the application is already
  // transcribing, yet the window goes on showing the recording text until TranscriptionFinished
  // refreshes it.
  EXPECT_EQ(last_snapshot(h).status_text, "Gravando teste...");
  h.send(cmd::TranscriptionFinished{});
  EXPECT_EQ(last_snapshot(h).status_text, "Pronto para testar.");
}

// Which commands hand the open window a fresh snapshot.
TEST(OnboardingWindow, RefreshingCommands) {
  // The field before puts the application in the state a command needs, such as a running
  // transcription for TranscriptReady; refreshes says whether exactly one new snapshot must
  // follow.
  struct Case {
    const char* name;
    std::function<void(AppHarness&)> before;
    AppCommand command;
    bool refreshes;
  };
  const auto transcribing = [](AppHarness& h) { h.start_transcription(); };
  const auto recording = [](AppHarness& h) { h.start_recording(); };
  const Case cases[] = {
      {"RequestPermissions", nullptr, cmd::RequestPermissions{}, true},
      {"RequestMicrophone", nullptr, cmd::RequestMicrophone{}, true},
      {"RequestInputMonitoring", nullptr, cmd::RequestInputMonitoring{}, true},
      {"RequestAccessibility", nullptr, cmd::RequestAccessibility{}, true},
      {"RecheckPermissions", nullptr, cmd::RecheckPermissions{}, true},
      {"LoginSucceeded", nullptr, cmd::LoginSucceeded{testing::full_session()}, true},
      {"LoginFailed", nullptr, cmd::LoginFailed{"x"}, true},
      {"RecordingFailed", nullptr, cmd::RecordingFailed{"x"}, true},
      {"recording start", nullptr, cmd::TriggerPressed{}, true},
      {"TranscriptionFinished", transcribing, cmd::TranscriptionFinished{}, true},
      {"NoSpeechDetected", transcribing, cmd::NoSpeechDetected{}, true},
      {"TranscriptionFailed", transcribing, cmd::TranscriptionFailed{"x"}, true},
      {"stop", recording, cmd::FinishRecording{}, false},
      {"Transcribing", transcribing, cmd::Transcribing{}, false},
      {"TranscriptReady", transcribing, cmd::TranscriptReady{"x"}, false},
      {"Tick", nullptr, cmd::Tick{}, false},
      {"SessionRefreshed", nullptr, cmd::SessionRefreshed{testing::full_session()}, false},
      {"PermissionMissing", nullptr, cmd::PermissionMissing{"x"}, false},
      {"CancelRecording", recording, cmd::CancelRecording{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    h.launch(testing::ready_config());
    if (c.before) c.before(h);
    // Opened only after the preparation, so starting the recording or transcription cannot add
    // snapshots to the count taken next.
    h.send(cmd::ShowOnboarding{});
    const auto count = h.fp.onboarding.log.snapshots.size();
    const int activations = h.fp.onboarding.log.activations;
    h.send(c.command);
    // The comparison is exact: a refreshing command that delivered two snapshots would fail as
    // surely as one that delivered none. From a count of 1, the expected size is 2 for
    // RecheckPermissions and still 1 for Tick.
    EXPECT_EQ(h.fp.onboarding.log.snapshots.size(), count + (c.refreshes ? 1 : 0));
    EXPECT_EQ(h.fp.onboarding.log.activations, activations) << "a refresh does not activate";
    EXPECT_EQ(h.fp.onboarding.log.opened, 1);
  }
}

TEST(OnboardingWindow, ShowBringsTheOpenWindowForwardOrReopensAClosedOne) {
  AppHarness h;
  h.launch(testing::fresh_config());
  ASSERT_EQ(h.fp.onboarding.log.opened, 1);
  h.send(cmd::ShowOnboarding{});
  EXPECT_EQ(h.fp.onboarding.log.opened, 1);
  EXPECT_EQ(h.fp.onboarding.log.activations, 1);
  // One snapshot came with the opening at launch and the second with ShowOnboarding, which reuses
  // the window instead of opening another.
  EXPECT_EQ(h.fp.onboarding.log.snapshots.size(), 2u);

  // Setting the flag sends no command, so the application still holds its handle and learns of the
  // closing only when the next command looks at the window.
  h.fp.onboarding.log.closed_by_user = true;
  h.send(cmd::ShowOnboarding{});
  EXPECT_EQ(h.fp.onboarding.log.opened, 2);
  EXPECT_TRUE(h.fp.onboarding.is_open());
  EXPECT_EQ(h.fp.onboarding.log.alive, 1) << "the old handle was dropped";

  // A refresh that finds the window closed forgets it; nothing reopens by itself.
  h.fp.onboarding.log.closed_by_user = true;
  // Unlike ShowOnboarding, a refresh must not bring back a window the user closed; it only drops
  // the stale handle, which is why opened stays at 2.
  h.send(cmd::RecheckPermissions{});
  EXPECT_EQ(h.app->onboarding(), nullptr);
  EXPECT_EQ(h.fp.onboarding.log.opened, 2);
}

TEST(OnboardingWindow, OpenFailureIsLogged) {
  AppHarness h;
  // Must be set before launch, because launch is what tries to open the window. The failure is not
  // fatal: the application keeps running without a handle and still sets its status.
  h.fp.onboarding.open_error = "no display";
  h.launch(testing::fresh_config());
  EXPECT_TRUE(h.logged("failed to open onboarding: no display"));
  EXPECT_EQ(h.app->onboarding(), nullptr);
  EXPECT_EQ(h.status(), "Configure o Mirvo");
}

// Each refusal must leave the mark unset and nothing on disk, name the missing step in the status
// and bring the window forward, so the user can go on from there.
TEST(CompleteOnboarding, RefusedUntilLoggedInAndEveryPermissionIsGranted) {
  struct Case {
    const char* name;
    AppConfig config;
    std::function<void(AppHarness&)> setup;
    const char* status;
  };
  const Case cases[] = {
      {"logged out", testing::fresh_config(), nullptr, "Entre na plataforma"},
      {"microphone not asked", testing::ready_config(),
       [](AppHarness& h) { h.fp.microphone.access = MicrophoneAccess::NotDetermined; },
       "Conclua as permissões"},
      {"microphone denied", testing::ready_config(),
       [](AppHarness& h) { h.fp.microphone.access = MicrophoneAccess::Denied; },
       "Conclua as permissões"},
      {"accessibility missing", testing::ready_config(),
       [](AppHarness& h) { h.fp.permissions.accessibility = false; }, "Conclua as permissões"},
      {"input monitoring missing", testing::ready_config(),
       [](AppHarness& h) { h.fp.permissions.input_monitoring = false; }, "Conclua as permissões"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    // The row is const, so the mark is cleared on a copy. Without that, the rows built from
    // ready_config would count as completed and open no window at launch.
    AppConfig config = c.config;
    config.onboarding_version = 0;
    config.onboarding_completed_at.reset();
    h.launch(config);
    if (c.setup) c.setup(h);
    ASSERT_TRUE(h.fp.onboarding.is_open());
    h.send(cmd::CompleteOnboarding{});
    EXPECT_EQ(h.status(), c.status);
    EXPECT_EQ(h.fp.onboarding.log.activations, 1) << "the window comes to the front";
    EXPECT_EQ(h.fp.onboarding.log.opened, 1);
    EXPECT_EQ(h.app->config().onboarding_version, 0u);
    // The file would exist if the refused command had saved anything; the harness starts without
    // one and launch does not write it either.
    EXPECT_FALSE(std::filesystem::exists(h.config_path()));
    EXPECT_TRUE(h.fp.login_flow.platform_urls.empty()) << "no login prompt here";

    // Closed meanwhile: it opens again.
    h.fp.onboarding.log.closed_by_user = true;
    // The same refused command now finds no open window, so it opens a second one instead of
    // activating the first: opened goes from 1 to 2.
    h.send(cmd::CompleteOnboarding{});
    EXPECT_EQ(h.fp.onboarding.log.opened, 2);
  }
}

TEST(CompleteOnboarding, SuccessSavesTheMarkClosesTheWindowAndInstallsTheTap) {
  AppHarness h;
  // The clock counts nanoseconds and the mark is stored in whole seconds. The fraction .9 shows
  // that it is cut off: 1'712'345'678.9 s becomes 1'712'345'678, where rounding would give
  // 1'712'345'679.
  h.fp.clock.unix_ns = 1'712'345'678'900'000'000;
  h.fp.taps.keyboard_error = "not yet";
  AppConfig config = testing::ready_config();
  config.onboarding_version = 0;
  config.onboarding_completed_at.reset();
  h.launch(config);
  ASSERT_TRUE(h.fp.onboarding.is_open());
  ASSERT_EQ(h.app->input_tap(), nullptr);
  // Cleared only after launch has failed to install the tap, so a tap found later can only come
  // from the retry made by CompleteOnboarding.
  h.fp.taps.keyboard_error.reset();
  // Drops the statuses set during launch; the exact list below must hold only what the completion
  // caused.
  h.fp.status.history.clear();
  h.send(cmd::CompleteOnboarding{});

  EXPECT_EQ(h.statuses(), (std::vector<std::string>{"Pronto (Fn)", "Pronto (Fn)"}))
      << "the completion, then the tap that got installed";
  EXPECT_EQ(h.fp.onboarding.log.alive, 0);
  EXPECT_EQ(h.app->onboarding(), nullptr);
  EXPECT_NE(h.app->input_tap(), nullptr);
  EXPECT_EQ(h.app->config().onboarding_version, 1u);
  EXPECT_EQ(h.app->config().onboarding_completed_at, 1'712'345'678);
  // Reads the file back through the normal loader, because the checks on h.app see only memory and
  // would pass even if nothing had been saved.
  auto stored = AppConfig::load(h.config_path());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->onboarding_version, 1u);
  EXPECT_EQ(stored->onboarding_completed_at, 1'712'345'678);
  EXPECT_EQ(stored->auth, testing::full_session());
}

TEST(CompleteOnboarding, FailedSaveKeepsTheWindowAndTheMarkInMemory) {
  AppHarness h;
  AppConfig config = testing::ready_config();
  config.onboarding_version = 0;
  config.onboarding_completed_at.reset();
  h.launch(config);
  // Broken after launch, so the start is normal and the save is the first step that can fail.
  h.break_config_folder();
  h.send(cmd::CompleteOnboarding{});
  EXPECT_EQ(h.status(), "Erro ao salvar onboarding");
  EXPECT_TRUE(h.logged("failed to save onboarding config: creating " +
                       h.config_path().parent_path().string()));
  EXPECT_TRUE(h.fp.onboarding.is_open());
  // The mark is set in memory before the save and is not taken back when that fails, so the
  // running application counts as completed while the window stays open.
  EXPECT_TRUE(h.app->config().onboarding_completed());
}

}  // namespace
}  // namespace mirvo
