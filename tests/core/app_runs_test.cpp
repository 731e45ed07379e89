// Each transcription run owns its reports, and the application owns the worker threads:
// reports of a superseded or cancelled run are dropped, Logout and Quit stop the workers.
#include <algorithm>

#include "app_harness.h"

namespace mirvo {
namespace {

using testing::AppHarness;
using testing::milliseconds;

std::size_t count_logs(const AppHarness& h, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(h.logs.begin(), h.logs.end(), [&](const auto& l) {
    return l.find(part) != std::string::npos;
  }));
}

// Typing fails in run 1, the user dictates again, and run 1's late reports arrive while
// run 2 is transcribing: they must neither be typed, nor end run 2, nor swallow its text.
TEST(RunIdentity, LateReportsOfAnEarlierRunAreDroppedAndTheNewRunArrivesWhole) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.start_transcription();
  const CommandSender run1 = h.fp.transcriber.spawned.at(0).sender;
  run1.try_send(cmd::TranscriptReady{"Um. "});
  h.fp.executor.run_posted();
  h.fp.text.error = "could not type";
  run1.try_send(cmd::TranscriptReady{"Dois. "});
  h.fp.executor.run_posted();
  ASSERT_FALSE(h.app->transcribing());
  h.fp.text.error.reset();

  h.start_recording();
  h.wait(milliseconds(700));
  h.send(cmd::FinishRecording{});
  ASSERT_EQ(h.fp.transcriber.spawned.size(), 2u);
  const CommandSender run2 = h.fp.transcriber.spawned.at(1).sender;
  EXPECT_TRUE(h.fp.transcriber.spawned[0].worker->cancelled) << "the superseded run is stopped";
  EXPECT_NE(run1.run(), run2.run());

  // Interleaved, as two threads would deliver them.
  run2.try_send(cmd::SessionRefreshed{testing::full_session()});
  run1.try_send(cmd::TranscriptReady{"Tres. "});
  run2.try_send(cmd::Transcribing{});
  run1.try_send(cmd::TranscriptionFinished{});
  run2.try_send(cmd::TranscriptReady{"Novo "});
  run1.try_send(cmd::TranscriptionFailed{"Conexão perdida"});
  h.wait(milliseconds(33));
  EXPECT_TRUE(h.app->transcribing()) << "run 1's end did not end run 2";
  EXPECT_EQ(h.status(), "Escrevendo...");
  run2.try_send(cmd::TranscriptReady{"ditado."});
  run2.try_send(cmd::TranscriptionFinished{});
  h.wait(milliseconds(33));

  EXPECT_EQ(h.fp.text.typed, "Um. Novo ditado.");
  EXPECT_EQ(h.fp.clipboard.text, "Dois. ") << "run 1's late pieces do not reach the clipboard";
  EXPECT_EQ(h.status(), "Concluído");
  EXPECT_EQ(count_logs(h, "of superseded transcription run"), 3u);
  EXPECT_TRUE(h.logged("dropped TranscriptReady of superseded transcription run " +
                       std::to_string(run1.run())));
}

// A run that is superseded may already have renewed the session; the server then holds
// only the new refresh token, so that session is kept.
TEST(RunIdentity, ASupersededRunsSessionIsStoredButNotAfterALogout) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.start_transcription();
  const CommandSender run1 = h.fp.transcriber.spawned.at(0).sender;
  h.fp.text.error = "could not type";
  run1.try_send(cmd::TranscriptReady{"x"});
  h.fp.executor.run_posted();
  h.fp.text.error.reset();
  h.start_transcription();

  AuthConfig renewed = testing::full_session();
  renewed.refresh_token = "refresh-2";
  run1.try_send(cmd::SessionRefreshed{renewed});
  h.wait(milliseconds(33));
  EXPECT_EQ(h.app->config().auth->refresh_token, "refresh-2");

  const CommandSender run2 = h.fp.transcriber.spawned.at(1).sender;
  h.send(cmd::Logout{});
  run2.try_send(cmd::SessionRefreshed{testing::full_session()});
  run1.try_send(cmd::SessionRefreshed{testing::full_session()});
  h.wait(milliseconds(33));
  EXPECT_FALSE(h.app->config().auth.has_value())
      << "a cancelled run does not sign the user in again";
  EXPECT_FALSE(AppConfig::load(h.config_path())->auth.has_value());
}

TEST(OwnedWorkers, LogoutDuringATranscriptionCancelsItAndClosesItsOverlay) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.start_transcription();
  const auto& run = h.fp.transcriber.spawned.at(0);
  ASSERT_TRUE(h.overlay_open());
  h.send(cmd::Logout{});
  EXPECT_TRUE(run.worker->cancelled);
  EXPECT_FALSE(h.app->transcribing());
  EXPECT_FALSE(h.overlay_open());
  EXPECT_EQ(h.status(), "Login necessário");

  // What the worker still sends on its way out changes nothing.
  const auto statuses = h.statuses().size();
  run.sender.try_send(cmd::TranscriptReady{"depois"});
  run.sender.try_send(cmd::TranscriptionFinished{});
  h.wait(milliseconds(100));
  EXPECT_EQ(h.fp.text.typed, "");
  EXPECT_EQ(h.statuses().size(), statuses);
  EXPECT_FALSE(h.overlay_open());

  // The handle goes with the next command handled once the thread has ended (an idle app
  // runs no tick that would look sooner).
  run.worker->finished = true;
  h.send(cmd::Tick{});
  EXPECT_TRUE(run.worker->released);
}

TEST(OwnedWorkers, LogoutStopsTheLoginPoller) {
  AppHarness h;
  h.launch(testing::fresh_config());
  h.send(cmd::Login{});
  ASSERT_EQ(h.fp.login_flow.pollers.size(), 1u);
  EXPECT_FALSE(h.fp.login_flow.pollers[0]->cancelled);
  h.send(cmd::Logout{});
  EXPECT_TRUE(h.fp.login_flow.pollers[0]->cancelled);
}

TEST(OwnedWorkers, QuitCancelsEveryWorkerAndTheApplicationLetsGoOfThemOnlyWhenDestroyed) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.start_transcription();
  h.fp.login_dialog.answer = true;
  h.send(cmd::Login{});
  const auto& run = h.fp.transcriber.spawned.at(0);
  ASSERT_EQ(h.fp.login_flow.pollers.size(), 1u);
  const auto poller = h.fp.login_flow.pollers[0];

  h.send(cmd::Quit{});
  EXPECT_EQ(h.fp.desktop.quits, 1);
  EXPECT_TRUE(run.worker->cancelled);
  EXPECT_TRUE(poller->cancelled);
  EXPECT_FALSE(run.worker->released) << "still running: the application waits for it";
  const auto worker = run.worker;
  h.app.reset();
  EXPECT_TRUE(worker->released);
  EXPECT_TRUE(poller->released);
}

}  // namespace
}  // namespace mirvo
