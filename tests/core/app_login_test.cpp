// The login gate, login results, session reports, logout and quit.
#include "app_harness.h"

namespace mirvo {
namespace {

using testing::AppHarness;
using testing::milliseconds;

using Statuses = std::vector<std::string>;

// Sends login, session, logout and quit commands to the app and compares the exact statuses,
// dialogs, taps, log lines and stored configuration that follow. A login passes through the
// dialog, then the flow with its browser page, and ends with LoginSucceeded or LoginFailed
// arriving as a command; tests can send those results directly, without a login before them.
// Success stores the session, saves it and then installs the taps, while logout undoes this. Many
// tests clear the status history or note a count after launch, so that start-up doesn't blur what
// the command did.
TEST(LoginGate, LoggedOutCommandsAskForTheLogin) {
  const AppCommand commands[] = {cmd::TriggerPressed{},     cmd::TestRecording{},
                                 cmd::CaptureShortcut{},    cmd::ResetTriggerToFn{},
                                 cmd::RequestPermissions{}, cmd::Login{}};
  // A new app for each command: once a login is in progress, the next command would just wait for
  // it and show no dialog.
  for (const AppCommand& c : commands) {
    SCOPED_TRACE(command_name(c));
    AppHarness h;
    h.launch(testing::fresh_config());
    h.fp.status.history.clear();
    h.send(c);
    // A gated command first explains itself, a direct Login doesn't: TriggerPressed gives three
    // statuses, Login these two.
    Statuses expected{"Login necessário", "Aguardando login"};
    if (!std::holds_alternative<cmd::Login>(c))
      expected.insert(expected.begin(), "Entre na plataforma");
    EXPECT_EQ(h.statuses(), expected);
    EXPECT_EQ(h.fp.login_dialog.shown, 1);
    EXPECT_EQ(h.fp.login_flow.platform_urls, Statuses{"https://app.example.com"});
    EXPECT_EQ(h.fp.desktop.urls,
              Statuses{"https://app.example.com/desktop-code/0123456789abcdef0123456789abcdef"});
    EXPECT_TRUE(h.app->login_in_progress());
    EXPECT_TRUE(h.fp.login_flow.last_sender.connected());
    // The gate swallows the command. Nothing of its own work may start: no microphone, no shortcut
    // capture, no permission request.
    EXPECT_EQ(h.fp.microphone.starts, 0);
    EXPECT_FALSE(h.app->input_runtime()->state.capturing_shortcut);
    EXPECT_TRUE(h.fp.permissions.calls.empty());
  }
}

TEST(LoginGate, SecondLoginWhileTheBrowserLoginRunsOnlyWaits) {
  AppHarness h;
  h.launch(testing::fresh_config());
  h.send(cmd::Login{});
  ASSERT_TRUE(h.app->login_in_progress());
  // Both commands meet the login started above, so the counts below stay at 1 from that first
  // attempt.
  for (const AppCommand& c : {AppCommand(cmd::Login{}), AppCommand(cmd::TriggerPressed{})}) {
    SCOPED_TRACE(command_name(c));
    h.fp.status.history.clear();
    h.send(c);
    EXPECT_EQ(h.status(), "Aguardando login");
    EXPECT_EQ(h.fp.login_dialog.shown, 1) << "no second dialog";
    EXPECT_EQ(h.fp.login_flow.platform_urls.size(), 1u) << "no second browser login";
    EXPECT_EQ(h.fp.desktop.urls.size(), 1u);
  }
}

TEST(LoginGate, DeclinedDialogAndFailedFlowStart) {
  struct Case {
    const char* name;
    bool accept;
    // Empty when the flow may start; otherwise the error it fails with.
    std::optional<std::string> flow_error;
    Statuses statuses;
    // Attempts to start the flow, failed ones included: 0 when the dialog is declined, 1 when the
    // start fails.
    std::size_t flows;
  };
  const Case cases[] = {
      {"declined", false, std::nullopt, {"Login necessário"}, 0},
      {"flow cannot start", true, "binding port", {"Login necessário", "Erro no login"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    h.launch(testing::fresh_config());
    h.fp.login_dialog.answer = c.accept;
    h.fp.login_flow.error = c.flow_error;
    h.fp.status.history.clear();
    h.send(cmd::Login{});
    EXPECT_EQ(h.statuses(), c.statuses);
    EXPECT_FALSE(h.app->login_in_progress());
    // The browser opens only after the flow has started, so neither case may reach it.
    EXPECT_TRUE(h.fp.desktop.urls.empty());
    EXPECT_EQ(h.fp.login_flow.platform_urls.size(), c.flows);
    if (c.flow_error) {
      EXPECT_TRUE(h.logged("failed to start login flow: " + *c.flow_error));
    }
    // Nothing is stuck: the next attempt shows the dialog again.
    h.send(cmd::Login{});
    // A login wrongly left in progress would swallow the second attempt and keep this count at 1.
    EXPECT_EQ(h.fp.login_dialog.shown, 2);
  }
}

TEST(LoginGate, LoginWhileLoggedInAsksAgainAndADeclineKeepsTheSession) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.fp.login_dialog.answer = false;
  h.send(cmd::Login{});
  EXPECT_EQ(h.status(), "Login necessário");
  EXPECT_EQ(h.fp.login_dialog.shown, 1);
  // The status asks for a login, yet declining changes nothing underneath: the old session and its
  // tap stay in use.
  EXPECT_TRUE(is_logged_in(h.app->config()));
  EXPECT_NE(h.app->input_tap(), nullptr);
}

TEST(LoginResult, SucceededStoresSavesAndInstallsTheTap) {
  AppHarness h;
  h.fp.taps.fn_error.reset();
  h.launch(testing::fresh_config());
  h.send(cmd::Login{});
  h.fp.status.history.clear();
  // Launch and the login may have refreshed the window already, so the check below counts from
  // here and expects exactly one more.
  const auto snapshots = h.fp.onboarding.log.snapshots.size();
  h.send(cmd::LoginSucceeded{testing::full_session("bia@example.com")});
  EXPECT_EQ(h.statuses(), (Statuses{"Logado: bia@example.com", "Pronto (Fn)"}));
  EXPECT_FALSE(h.app->login_in_progress());
  EXPECT_EQ(h.app->config().auth, testing::full_session("bia@example.com"));
  auto stored = AppConfig::load(h.config_path());
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->auth, testing::full_session("bia@example.com"));
  EXPECT_EQ(h.fp.taps.keyboard_alive, 1);
  EXPECT_EQ(h.fp.taps.fn_alive, 1);
  ASSERT_EQ(h.fp.onboarding.log.snapshots.size(), snapshots + 1) << "the window is refreshed";
  EXPECT_TRUE(h.fp.onboarding.log.snapshots.back().logged_in);
  EXPECT_EQ(h.fp.onboarding.log.snapshots.back().user_email, "bia@example.com");
  EXPECT_TRUE(h.fp.permissions.calls.empty());
}

TEST(LoginResult, MissingPermissionsAfterLoginEndWithTheQueuedNotice) {
  struct Case {
    const char* name;
    bool input_monitoring;
    bool accessibility;
    Statuses statuses;
    Statuses calls;
  };
  // Input monitoring decides whether the tap can be installed, and accessibility doesn't. Without
  // the first, the ready status never appears. Without the second, the tap goes in and the app
  // reports ready, but the queued notice is handled afterwards and has the last word. With
  // neither, both notices come, input monitoring first.
  const Case cases[] = {
      {"no input monitoring",
       false,
       true,
       {"Logado: ana@example.com", "Libere Input Monitoring"},
       {"request_listen_event_access"}},
      {"no accessibility",
       true,
       false,
       {"Logado: ana@example.com", "Pronto (Fn)", "Libere Acessibilidade"},
       {"request_accessibility_access"}},
      {"neither",
       false,
       false,
       {"Logado: ana@example.com", "Libere Input Monitoring", "Libere Acessibilidade"},
       {"request_listen_event_access", "request_accessibility_access"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    h.launch(testing::fresh_config());
    // Taken away after launch, so the login is the first step to run into the missing permissions.
    h.fp.permissions.input_monitoring = c.input_monitoring;
    h.fp.permissions.accessibility = c.accessibility;
    h.fp.status.history.clear();
    h.send(cmd::LoginSucceeded{testing::full_session()});
    EXPECT_EQ(h.statuses(), c.statuses);
    EXPECT_EQ(h.fp.permissions.calls, c.calls);
    EXPECT_EQ(h.app->input_tap() != nullptr, c.input_monitoring);
    if (!c.input_monitoring) {
      EXPECT_TRUE(h.logged(kInputMonitoringMissing));
    }
    if (!c.accessibility) {
      EXPECT_TRUE(h.logged(kAccessibilityMissing));
    }
  }
}

TEST(LoginResult, FailedSaveShowsAnErrorAndStops) {
  AppHarness h;
  h.launch(testing::fresh_config());
  h.send(cmd::Login{});
  h.break_config_folder();
  h.fp.status.history.clear();
  h.send(cmd::LoginSucceeded{testing::full_session()});
  // The error is the sole status: the failed save stops the handling before the greeting and
  // before the ready status.
  EXPECT_EQ(h.statuses(), Statuses{"Erro ao salvar login"});
  EXPECT_TRUE(
      h.logged("failed to save auth config: creating " + h.config_path().parent_path().string()));
  EXPECT_FALSE(h.app->login_in_progress());
  EXPECT_TRUE(is_logged_in(h.app->config())) << "the session is kept in memory";
  // Counts installs, not live taps, so a tap that was installed and removed again would be noticed
  // too.
  EXPECT_EQ(h.fp.taps.keyboard_installs, 0);
}

TEST(LoginResult, FailedLoginClearsTheFlowAndRefreshesTheWindow) {
  AppHarness h;
  h.launch(testing::fresh_config());
  h.send(cmd::Login{});
  const auto snapshots = h.fp.onboarding.log.snapshots.size();
  h.send(cmd::LoginFailed{"desktop login timed out"});
  EXPECT_EQ(h.status(), "Login não concluído");
  EXPECT_TRUE(h.logged("desktop login timed out"));
  EXPECT_FALSE(h.app->login_in_progress());
  EXPECT_EQ(h.fp.onboarding.log.snapshots.size(), snapshots + 1);
  h.send(cmd::Login{});
  // Shows that the failure released the login: a second dialog appears instead of a wait for the
  // old flow.
  EXPECT_EQ(h.fp.login_dialog.shown, 2);
}

TEST(SessionReports, RefreshedSessionIsSavedWithoutAStatus) {
  AppHarness h;
  h.launch(testing::ready_config());
  AuthConfig renewed = testing::full_session();
  renewed.access_token = "access-2";
  renewed.expires_at = 1'800'000'000;
  // This must be a copy. The harness returns a reference to the live history, and a reference kept
  // here would compare the history with itself.
  const auto statuses = h.statuses();
  h.send(cmd::SessionRefreshed{renewed});
  EXPECT_EQ(h.app->config().auth, renewed);
  auto stored = AppConfig::load(h.config_path());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->auth, renewed);
  EXPECT_EQ(h.statuses(), statuses);

  // When the save fails, the renewed session must still replace the old one in memory; the user
  // sees nothing and the log tells of it.
  h.break_config_folder();
  renewed.access_token = "access-3";
  h.send(cmd::SessionRefreshed{renewed});
  EXPECT_EQ(h.app->config().auth, renewed);
  EXPECT_TRUE(h.logged("failed to save refreshed auth config: creating " +
                       h.config_path().parent_path().string()));
  EXPECT_EQ(h.statuses(), statuses);
}

TEST(SessionReports, NoticesAndFailures) {
  struct Case {
    const char* name;
    bool logged_in;
    AppCommand command;
    std::optional<std::string> status;  // none: unchanged
    std::string logged;
  };
  // The notice's text selects the status: the accessibility text asks for accessibility, and the
  // tap error used here leads to input monitoring. Logged out, a permission notice is logged but
  // leaves the status alone, while a failed recording is shown either way.
  const Case cases[] = {
      {"input monitoring notice", true, cmd::PermissionMissing{"tap could not be created"},
       "Libere Input Monitoring", "tap could not be created"},
      {"accessibility notice", true, cmd::PermissionMissing{kAccessibilityMissing},
       "Libere Acessibilidade", kAccessibilityMissing},
      {"notice while logged out", false, cmd::PermissionMissing{kAccessibilityMissing},
       std::nullopt, kAccessibilityMissing},
      {"recording failed", true, cmd::RecordingFailed{"device vanished"}, "Erro ao gravar",
       "device vanished"},
      {"recording failed while logged out", false, cmd::RecordingFailed{"device vanished"},
       "Erro ao gravar", "device vanished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    h.launch(c.logged_in ? testing::ready_config() : testing::fresh_config());
    const std::string before = h.status();
    h.send(c.command);
    // With no expected status, the one from before the command must still stand.
    EXPECT_EQ(h.status(), c.status.value_or(before));
    EXPECT_TRUE(h.logged(c.logged));
  }
}

TEST(Logout, DuringARecordingDeletesItDropsTheSessionAndTheTaps) {
  AppHarness h;
  h.fp.taps.fn_error.reset();
  h.launch(testing::ready_config());
  ASSERT_EQ(h.fp.taps.keyboard_alive, 1);
  ASSERT_EQ(h.fp.taps.fn_alive, 1);
  h.send(cmd::TriggerPressed{});
  // Releasing doesn't stop the recording at once but arms a delayed stop. The file therefore still
  // exists below, and the logout arrives with both a live recording and a pending stop to clear.
  h.send(cmd::TriggerReleased{});
  const auto file = h.fp.microphone.paths.at(0);
  ASSERT_TRUE(std::filesystem::exists(file));
  h.send(cmd::Logout{});

  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(h.app->active_recording().has_value());
  EXPECT_EQ(h.fp.microphone.stops, 1);
  EXPECT_FALSE(h.app->config().auth.has_value());
  EXPECT_EQ(h.fp.taps.keyboard_alive, 0);
  EXPECT_EQ(h.fp.taps.fn_alive, 0);
  EXPECT_EQ(h.status(), "Login necessário");
  EXPECT_TRUE(h.fp.onboarding.is_open());
  EXPECT_FALSE(h.app->release_stop_pending());
  EXPECT_EQ(h.fp.overlays.log.alive, 0) << "the discarded recording's badge must not stay behind";
  // Read back from disk, since a session dropped only in memory would return at the next start.
  auto stored = AppConfig::load(h.config_path());
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->auth.has_value());
  EXPECT_EQ(stored->onboarding_version, 1u) << "logging out keeps the onboarding mark";

  h.wait(milliseconds(1000));  // the armed release stop is stale now
  // Had the stop survived the logout, the elapsed second would have fired it; the discarded
  // recording must not turn into a run.
  EXPECT_TRUE(h.fp.transcriber.spawned.empty());
  EXPECT_EQ(h.status(), "Login necessário");

  // The next login installs the taps again.
  h.send(cmd::LoginSucceeded{testing::full_session()});
  EXPECT_EQ(h.fp.taps.keyboard_alive, 1);
  EXPECT_EQ(h.fp.taps.fn_alive, 1);
}

TEST(Logout, ClearsAPendingLoginAndLogsAFailedSave) {
  AppHarness h;
  h.launch(testing::fresh_config());
  h.send(cmd::Login{});
  ASSERT_TRUE(h.app->login_in_progress());
  h.break_config_folder();
  // There is no session to drop here, but the logout must still end the pending login, even though
  // its save fails.
  h.send(cmd::Logout{});
  EXPECT_FALSE(h.app->login_in_progress());
  EXPECT_TRUE(
      h.logged("failed to save logout config: creating " + h.config_path().parent_path().string()));
  EXPECT_EQ(h.status(), "Login necessário");
}

TEST(Quit, DuringARecordingDeletesTheFileAndSavesNothing) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.start_recording();
  const auto file = h.fp.microphone.paths.at(0);
  h.send(cmd::Quit{});
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(h.app->active_recording().has_value());
  EXPECT_EQ(h.fp.desktop.quits, 1);
  // The app was launched with a configuration in memory and no file on disk, so a file here would
  // mean that quitting had saved.
  EXPECT_FALSE(std::filesystem::exists(h.config_path()));
  // Quitting discards the recording, unlike FinishRecording, which hands it over for
  // transcription.
  EXPECT_TRUE(h.fp.transcriber.spawned.empty());
}

}  // namespace
}  // namespace mirvo
