// Recording a new shortcut and going back to Fn.
#include "app_harness.h"

namespace mirvo {
namespace {

using testing::AppHarness;

// Every key state set, as if keys were held while the trigger changes.
void dirty_runtime(AppHarness& h) {
  // The guard covers all the writes below and lets go on return, so the mutex is free again before
  // the test sends its next command.
  std::lock_guard lock(h.app->input_runtime()->mutex);
  InputRuntime& rt = h.app->input_runtime()->state;
  // Any engaged value will do, since the checks ask only has_value(); the three seconds carry no
  // meaning of their own.
  rt.last_release = MonoTime{} + std::chrono::seconds(3);
  rt.trigger_down = true;
  rt.secondary_fn_down = true;
  rt.fn_key_toggled = true;
  rt.fn_hid_down = true;
  rt.lock_active = true;
  rt.ignore_next_release = true;
  rt.shortcut_down = true;
}

// The return value is copied while the guard still holds the mutex. Callers therefore check a
// snapshot, and must take a new one after each further command.
InputRuntime runtime_copy(AppHarness& h) {
  std::lock_guard lock(h.app->input_runtime()->mutex);
  return h.app->input_runtime()->state;
}

// Covers every field that dirty_runtime sets, plus capturing_shortcut, which it leaves alone. A
// key state added to one belongs in the other too. The trigger itself differs from test to test,
// so the callers compare it.
void expect_key_state_cleared(const InputRuntime& rt) {
  EXPECT_FALSE(rt.capturing_shortcut);
  EXPECT_FALSE(rt.trigger_down);
  EXPECT_FALSE(rt.secondary_fn_down);
  EXPECT_FALSE(rt.fn_key_toggled);
  EXPECT_FALSE(rt.fn_hid_down);
  EXPECT_FALSE(rt.lock_active);
  EXPECT_FALSE(rt.ignore_next_release);
  EXPECT_FALSE(rt.shortcut_down);
  EXPECT_FALSE(rt.last_release.has_value());
}

TEST(Shortcut, CaptureArmsTheTapAndClearsThePressState) {
  AppHarness h;
  h.launch(testing::ready_config());
  // Dirtied before the command, so that a false flag below proves it was cleared and not merely
  // never set.
  dirty_runtime(h);
  h.send(cmd::CaptureShortcut{});
  EXPECT_EQ(h.status(), "Pressione o novo atalho");
  const InputRuntime rt = runtime_copy(h);
  EXPECT_TRUE(rt.capturing_shortcut);
  EXPECT_FALSE(rt.last_release.has_value());
  EXPECT_FALSE(rt.lock_active);
  EXPECT_FALSE(rt.ignore_next_release);
  EXPECT_FALSE(rt.shortcut_down);
  // The Fn sources describe keys that are physically held: capture leaves them.
  EXPECT_TRUE(rt.trigger_down);
  EXPECT_TRUE(rt.fn_hid_down);

  h.send(cmd::CaptureShortcut{});  // a second request simply re-arms
  EXPECT_TRUE(runtime_copy(h).capturing_shortcut);
  EXPECT_EQ(h.status(), "Pressione o novo atalho");
}

TEST(Shortcut, CaptureGivesAMissingTapAnotherChance) {
  AppHarness h;
  // With the error in place before launch there is no tap to begin with; lifting it afterwards
  // leaves the capture command as the only thing that can install one.
  h.fp.taps.keyboard_error = "not yet";
  h.launch(testing::ready_config());
  h.fp.taps.keyboard_error.reset();
  h.fp.status.history.clear();
  h.send(cmd::CaptureShortcut{});
  // The prompt comes first and the ready label of the newly installed tap replaces it, so the last
  // status says ready while the capture is still armed, as the final check shows.
  EXPECT_EQ(h.statuses(), (std::vector<std::string>{"Pressione o novo atalho", "Pronto (Fn)"}));
  EXPECT_NE(h.app->input_tap(), nullptr);
  EXPECT_TRUE(runtime_copy(h).capturing_shortcut);
}

TEST(Shortcut, CommandSpaceIsSavedAsKey49AndCommandMask) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.send(cmd::CaptureShortcut{});
  // Dirtied after the capture was armed, so the clearing checked below is the work of
  // ShortcutCaptured and not of CaptureShortcut.
  dirty_runtime(h);
  // The command takes the mask first and the key code second, the reverse of Hotkey. 0x100000 is
  // 1048576, the decimal form that the file stores, while the status label keeps the hexadecimal
  // one.
  h.send(cmd::ShortcutCaptured{0x100000, 49});

  EXPECT_EQ(h.status(), "Pronto (key 49 + 0x100000)");
  EXPECT_EQ(h.app->config().trigger, Trigger(Hotkey{49, 1048576}));
  const InputRuntime rt = runtime_copy(h);
  EXPECT_EQ(rt.trigger, Trigger(Hotkey{49, 1048576}));
  expect_key_state_cleared(rt);

  const std::string file = testing::read_file(h.config_path());
  // Matches the saved text exactly, indentation and trailing comma included, so a change in the
  // layout of the file fails here even if it would still load.
  EXPECT_NE(file.find("  \"trigger\": {\n"
                      "    \"hotkey\": {\n"
                      "      \"key_code\": 49,\n"
                      "      \"modifiers\": 1048576\n"
                      "    }\n"
                      "  },\n"),
            std::string::npos)
      << file;
  auto stored = AppConfig::load(h.config_path());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->trigger, Trigger(Hotkey{49, 1048576}));
  EXPECT_EQ(stored->auth, testing::full_session()) << "the rest of the file is kept";
  // The taps hear of it (the desktop's global shortcut is bound again).
  EXPECT_EQ(h.fp.taps.changed_triggers, (std::vector<Trigger>{Hotkey{49, 1048576}}));
}

TEST(Shortcut, ResetClearsAPendingCaptureAndGoesBackToFn) {
  AppHarness h;
  AppConfig config = testing::ready_config();
  // Starts from a hotkey, as a reset from Fn to Fn would prove nothing.
  config.trigger = Hotkey{49, 0x100000};
  h.launch(config);
  // Leaves a capture pending, so expect_key_state_cleared also shows that the reset drops
  // capturing_shortcut; otherwise the next key pressed could still be taken as the shortcut.
  h.send(cmd::CaptureShortcut{});
  dirty_runtime(h);
  h.send(cmd::ResetTriggerToFn{});
  EXPECT_EQ(h.status(), "Pronto (Fn)");
  EXPECT_EQ(h.app->config().trigger, Trigger(FnTrigger{}));
  const InputRuntime rt = runtime_copy(h);
  EXPECT_EQ(rt.trigger, Trigger(FnTrigger{}));
  expect_key_state_cleared(rt);
  auto stored = AppConfig::load(h.config_path());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->trigger, Trigger(FnTrigger{}));
  EXPECT_EQ(h.fp.taps.changed_triggers, std::vector<Trigger>{FnTrigger{}});
}

TEST(Shortcut, ResetRetriesTheTap) {
  AppHarness h;
  h.fp.taps.keyboard_error = "not yet";
  h.launch(testing::ready_config());
  h.fp.taps.keyboard_error.reset();
  h.send(cmd::ResetTriggerToFn{});
  EXPECT_NE(h.app->input_tap(), nullptr);
  EXPECT_EQ(h.status(), "Pronto (Fn)");
}

TEST(Shortcut, FailedSaveIsLoggedAndTheNewTriggerIsUsedAnyway) {
  // Key code 0 is an ordinary key and must not be read as "no key": {0x20000, 0} has to become
  // Hotkey{0, 0x20000}, labelled "key 0 + 0x20000".
  const AppCommand commands[] = {cmd::ShortcutCaptured{0x20000, 0}, cmd::ResetTriggerToFn{}};
  for (const AppCommand& c : commands) {
    SCOPED_TRACE(command_name(c));
    AppHarness h;
    AppConfig config = testing::ready_config();
    // A third trigger, different from both expected results, so neither can come from a setting
    // that was left unchanged.
    config.trigger = Hotkey{12, 0x40000};
    h.launch(config);
    // Broken only after launch, so start-up runs normally and the save made by the command is the
    // one that fails.
    h.break_config_folder();
    h.send(c);
    EXPECT_TRUE(
        h.logged("failed to save config: creating " + h.config_path().parent_path().string()));
    const Trigger expected = std::holds_alternative<cmd::ResetTriggerToFn>(c)
                                 ? Trigger(FnTrigger{})
                                 : Trigger(Hotkey{0, 0x20000});
    EXPECT_EQ(h.app->config().trigger, expected);
    EXPECT_EQ(runtime_copy(h).trigger, expected);
    EXPECT_EQ(h.status(), "Pronto (" + trigger_label(expected) + ")");
  }
}

TEST(Shortcut, LoggedOutCaptureIsRefusedAndACapturedKeyIgnored) {
  AppHarness h;
  h.launch(testing::fresh_config());
  // The dialog is declined, so the capture ends at the login gate without arming anything.
  h.fp.login_dialog.answer = false;
  h.fp.status.history.clear();
  h.send(cmd::CaptureShortcut{});
  EXPECT_EQ(h.statuses(), (std::vector<std::string>{"Entre na plataforma", "Login necessário"}));
  EXPECT_FALSE(runtime_copy(h).capturing_shortcut);
  EXPECT_EQ(h.fp.login_dialog.shown, 1);

  // Emptied so that the check for no statuses covers the captured key alone. Such a key is dropped
  // silently: no dialog, no save, no word to the taps.
  h.fp.status.history.clear();
  h.send(cmd::ShortcutCaptured{0x100000, 49});
  EXPECT_EQ(h.app->config().trigger, Trigger(FnTrigger{}));
  EXPECT_EQ(runtime_copy(h).trigger, Trigger(FnTrigger{}));
  EXPECT_TRUE(h.statuses().empty());
  EXPECT_FALSE(std::filesystem::exists(h.config_path()));
  EXPECT_TRUE(h.fp.taps.changed_triggers.empty());
}

TEST(Shortcut, ARecordingGoesOnWhenTheTriggerChanges) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.start_recording();
  h.send(cmd::CaptureShortcut{});
  h.send(cmd::ShortcutCaptured{0x100000, 49});
  EXPECT_TRUE(h.app->active_recording().has_value());
  h.send(cmd::FinishRecording{});
  EXPECT_EQ(h.fp.transcriber.spawned.size(), 1u);
  // Ends the run directly, without any transcript, so that a second recording can start under the
  // new trigger.
  h.send(cmd::TranscriptionFinished{});
  h.start_recording();
  h.send(cmd::CancelRecording{});
  // The label in the cancel status shows that a trigger changed in the middle of a recording is
  // used from then on.
  EXPECT_EQ(h.status(), "Cancelado (key 49 + 0x100000)");
}

}  // namespace
}  // namespace mirvo
