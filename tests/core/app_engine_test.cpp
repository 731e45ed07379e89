// An engine of the user's own in place of the platform account: readiness, the status
// line, onboarding, logout, saving the settings and the runs it is handed.
#include "app_harness.h"

namespace mirvo {
namespace {

using testing::AppHarness;
using testing::milliseconds;

// Drives the app through its harness with a transcription engine configured, and checks that the
// engine alone opens what otherwise needs a login: the ready status, the keyboard tap, the gated
// commands and onboarding. Commands go in through the channel and take effect when the executor
// runs what was posted. The fake transcriber records the runs it is handed, so a test can inspect
// a run's engine and then play the worker by sending through that run's sender. Settings are
// checked both in memory and by reading the file back.
EngineConfig local_engine() {
  EngineConfig e;
  e.base_url = "http://127.0.0.1:8080/v1";
  e.api_key = "sk-local-1";
  e.model = "base";
  e.language = "pt";
  return e;
}

// An engine, no session, onboarding done.
AppConfig engine_config() {
  // The base has a platform address but no session, so readiness in these tests can come from the
  // engine alone.
  AppConfig c = testing::fresh_config();
  c.engine = local_engine();
  c.onboarding_version = 1;
  c.onboarding_completed_at = 1'690'000'000;
  return c;
}

TEST(Engine, ReadyWithoutASessionAndTheRunGoesToTheEngine) {
  AppHarness h;
  h.launch(engine_config());
  EXPECT_EQ(h.status(), "Pronto (Fn)");
  EXPECT_EQ(h.fp.taps.keyboard_alive, 1) << "taps come with readiness, not with the login";
  EXPECT_FALSE(h.fp.onboarding.is_open());
  h.start_transcription();
  ASSERT_EQ(h.fp.transcriber.spawned.size(), 1u);
  const auto& run = h.fp.transcriber.spawned[0];
  ASSERT_TRUE(run.engine.has_value());
  EXPECT_EQ(*run.engine, local_engine());
  EXPECT_TRUE(h.app->engine_run());
  EXPECT_EQ(h.fp.login_dialog.shown, 0);

  // The pieces of the run are typed exactly like the platform's.
  run.sender.try_send(cmd::Transcribing{});
  // The sends just queue; typing happens at run_posted. The pieces are joined as they come, so the
  // space in the result is the one that ends the first piece.
  run.sender.try_send(cmd::TranscriptReady{"Olá "});
  run.sender.try_send(cmd::TranscriptReady{"mundo"});
  run.sender.try_send(cmd::TranscriptionFinished{});
  h.fp.executor.run_posted();
  EXPECT_EQ(h.fp.text.typed, "Olá mundo");
  EXPECT_EQ(h.status(), "Concluído");
}

TEST(Engine, TheEngineWinsOverASessionAndGatedCommandsWork) {
  AppHarness h;
  AppConfig c = testing::ready_config();
  c.engine = local_engine();
  h.launch(c);
  h.start_transcription();
  ASSERT_TRUE(h.fp.transcriber.spawned.at(0).engine.has_value());

  // Commands that asked for the login without a session work with an engine alone.
  AppHarness alone;
  alone.launch(engine_config());
  // The commands go to one app in turn, so the dialog count covers the whole sequence so far and
  // must stay at 0 throughout.
  for (const AppCommand& command :
       {AppCommand(cmd::CaptureShortcut{}), AppCommand(cmd::ResetTriggerToFn{}),
        AppCommand(cmd::TestRecording{}), AppCommand(cmd::RequestPermissions{})}) {
    SCOPED_TRACE(command_name(command));
    alone.send(command);
    EXPECT_EQ(alone.fp.login_dialog.shown, 0);
  }
}

TEST(Engine, OnboardingAcceptsTheEngineForTheAccountStep) {
  AppHarness h;
  AppConfig c = engine_config();
  // Clears both onboarding marks that engine_config sets, so that launch opens the window.
  c.onboarding_version = 0;
  c.onboarding_completed_at.reset();
  h.fp.taps.fn_error.reset();  // a keyboard that reports Fn
  h.launch(c);
  ASSERT_TRUE(h.fp.onboarding.is_open());
  const OnboardingSnapshot s = h.app->onboarding_snapshot();
  // The engine satisfies the account step without passing for a login: the snapshot reports the
  // two separately.
  EXPECT_TRUE(s.engine_configured);
  EXPECT_FALSE(s.logged_in);
  EXPECT_EQ(s.status_text, "Pronto para testar.");
  h.send(cmd::CompleteOnboarding{});
  EXPECT_TRUE(h.app->config().onboarding_completed());
  EXPECT_EQ(h.status(), "Pronto (Fn)");
}

TEST(Engine, LogoutDropsTheSessionButKeepsTheEngine) {
  AppHarness h;
  AppConfig c = testing::ready_config();
  c.engine = local_engine();
  h.launch(c);
  h.start_transcription();  // a run on the engine, which needs nothing of the session
  auto& run = h.fp.transcriber.spawned.at(0);
  h.send(cmd::Logout{});
  EXPECT_FALSE(h.app->config().auth.has_value());
  ASSERT_TRUE(h.app->config().engine.has_value());
  EXPECT_FALSE(run.worker->cancelled) << "the engine run goes on";
  // With no engine a logout takes the tap away; here the engine still makes the app ready, so the
  // tap stays.
  EXPECT_EQ(h.fp.taps.keyboard_alive, 1);
  auto stored = AppConfig::load(h.config_path());
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_FALSE(stored->auth.has_value());
  EXPECT_EQ(stored->engine, local_engine());

  // The worker outlives the session, and what it sends after the logout must still be typed.
  run.sender.try_send(cmd::TranscriptReady{"ainda digita"});
  run.sender.try_send(cmd::TranscriptionFinished{});
  h.fp.executor.run_posted();
  EXPECT_EQ(h.fp.text.typed, "ainda digita");
  h.wait(milliseconds(1000));
  EXPECT_EQ(h.status(), "Concluído");
  // With no session left to drop, this logout still recomputes the status, and the engine makes it
  // ready instead of asking for a login.
  h.send(cmd::Logout{});
  EXPECT_EQ(h.status(), "Pronto (Fn)");
  h.start_recording();
}

TEST(Engine, AFailedEngineRunShowsTheEnginesAnswer) {
  const std::string refused = "Chave de API recusada pelo servidor de transcrição.";
  AppHarness h;
  h.launch(engine_config());
  h.start_transcription();
  h.fp.transcriber.spawned.at(0).sender.try_send(cmd::TranscriptionFailed{refused});
  h.fp.executor.run_posted();
  EXPECT_EQ(h.status(), "Erro ao transcrever");
  // The status line stays short, and the server's answer goes into a notification, since it tells
  // the user what to change.
  EXPECT_EQ(h.fp.status.notifications, std::vector<std::string>{"Erro ao transcrever: " + refused});

  // A platform run keeps its status line alone.
  AppHarness platform;
  platform.launch(testing::ready_config());
  platform.start_transcription();
  platform.fp.transcriber.spawned.at(0).sender.try_send(
      cmd::TranscriptionFailed{"transcription failed with status 500"});
  platform.fp.executor.run_posted();
  EXPECT_EQ(platform.status(), "Erro ao transcrever");
  EXPECT_TRUE(platform.fp.status.notifications.empty());
}

TEST(Engine, OpenEngineSettingsShowsTheCurrentChoice) {
  AppHarness h;
  h.launch(engine_config());
  h.send(cmd::OpenEngineSettings{});
  ASSERT_EQ(h.fp.engine_settings.opened.size(), 1u);
  EXPECT_EQ(h.fp.engine_settings.opened[0], std::optional(local_engine()));
  // The window needs a live sender, because its choice comes back as a command.
  EXPECT_TRUE(h.fp.engine_settings.last_sender.connected());
}

TEST(Engine, SavingTheSettingsStoresThemAndRefreshesTheState) {
  AppHarness h;
  h.launch(testing::fresh_config());
  ASSERT_EQ(h.status(), "Configure o Mirvo");
  ASSERT_EQ(h.fp.taps.keyboard_alive, 0);

  h.send(cmd::SaveEngineSettings{local_engine()});
  EXPECT_EQ(h.app->config().engine, std::optional(local_engine()));
  auto stored = AppConfig::load(h.config_path());
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->engine, std::optional(local_engine()));
  EXPECT_EQ(h.status(), "Pronto (Fn)");
  EXPECT_EQ(h.fp.taps.keyboard_alive, 1);
  // Guards the back() calls here and further down, which need at least one snapshot.
  ASSERT_FALSE(h.fp.onboarding.log.snapshots.empty());
  EXPECT_TRUE(h.fp.onboarding.log.snapshots.back().engine_configured);

  // Back to the platform without a session: the login gate again, and no engine key left.
  h.send(cmd::SaveEngineSettings{std::nullopt});
  EXPECT_FALSE(h.app->config().engine.has_value());
  EXPECT_EQ(h.status(), "Configure o Mirvo");
  // Searches the raw text, not the parsed configuration, so an entry left behind as null or with
  // an old key would be found as well.
  EXPECT_EQ(testing::read_file(h.config_path()).find("engine"), std::string::npos);
  EXPECT_FALSE(h.fp.onboarding.log.snapshots.back().engine_configured);
  // Pressing the trigger is the practical proof that the gate is back. The count of exactly 1 also
  // shows that no earlier step opened the dialog.
  h.send(cmd::TriggerPressed{});
  EXPECT_EQ(h.fp.login_dialog.shown, 1);
}

TEST(Engine, AFailedSaveIsLoggedWithoutTheKey) {
  AppHarness h;
  h.launch(testing::fresh_config());
  // Done after launch, so the save is the step that meets the broken folder.
  h.break_config_folder();
  h.send(cmd::SaveEngineSettings{local_engine()});
  EXPECT_EQ(h.status(), "Erro ao salvar configuração");
  // The harness compares whole lines, so nothing may follow the folder's path in this message.
  EXPECT_TRUE(
      h.logged("failed to save engine config: creating " + h.config_path().parent_path().string()));
  for (const auto& line : h.logs) EXPECT_EQ(line.find("sk-local-1"), std::string::npos) << line;
}

TEST(Engine, RetryOfAKeptRecordingUsesTheEngine) {
  AppHarness h;
  std::filesystem::create_directories(h.failed_folder());
  const FailedDictations store(h.failed_folder());
  const auto recording = h.recordings() / "kept.wav";
  testing::write_file(recording, "RIFF");
  // Stored before launch, in the folder the harness hands to the app. The time is in nanoseconds:
  // 1'700'000'000 s times 10^9.
  ASSERT_TRUE(store.keep(recording, 1'700'000'000'000'000'000).has_value());
  h.launch(engine_config());
  h.send(cmd::RetryDictation{});
  // No recording was started, so this one run can come only from the retry. Four bytes serve as
  // the recording because the fake transcriber stands in for the real one.
  ASSERT_EQ(h.fp.transcriber.spawned.size(), 1u);
  EXPECT_EQ(h.fp.transcriber.spawned[0].engine, std::optional(local_engine()));
}

}  // namespace
}  // namespace mirvo
