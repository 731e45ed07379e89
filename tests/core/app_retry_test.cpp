// Failed dictations kept for a retry, as the application sees them: the menu's count,
// "Tentar novamente" re-running the newest kept recording, and the start-up clean-up.
#include "app_harness.h"

namespace mirvo {
namespace {

using testing::AppHarness;
using testing::milliseconds;

constexpr std::int64_t kDay = 86'400'000'000'000;

// What the worker does with a failed run: keeps the recording, then reports.
void fail_run_keeping_recording(AppHarness& h, std::size_t run, const std::string& message) {
  const auto& spawned = h.fp.transcriber.spawned.at(run);
  const FailedDictations store(h.failed_folder());
  if (!store.holds(spawned.recording)) {
    ASSERT_TRUE(store.keep(spawned.recording, *recording_time_from_name(spawned.recording)));
  }
  spawned.sender.try_send(cmd::TranscriptionFailed{message});
  h.fp.executor.run_posted();
}

TEST(Retry, AFailedDictationCanBeRetriedThroughTheSamePath) {
  AppHarness h;
  h.launch(testing::ready_config());
  EXPECT_EQ(h.fp.status.retry_count, 0u);
  h.start_transcription();
  fail_run_keeping_recording(h, 0, "Servidor indisponível");
  EXPECT_EQ(h.status(), "Erro ao transcrever");
  EXPECT_EQ(h.fp.status.retry_count, 1u);
  const auto kept = FailedDictations(h.failed_folder()).list();
  ASSERT_EQ(kept.size(), 1u);

  h.wait(milliseconds(33 * 10));  // the Failed badge is still on screen: the retry takes it over
  h.send(cmd::RetryDictation{});
  ASSERT_EQ(h.fp.transcriber.spawned.size(), 2u);
  EXPECT_EQ(h.fp.transcriber.spawned[1].recording, kept[0]);
  EXPECT_EQ(h.fp.transcriber.spawned[1].auth, testing::full_session());
  EXPECT_TRUE(h.app->transcribing());
  EXPECT_EQ(h.status(), "Transcrevendo...");
  EXPECT_EQ(h.overlay_state(), OverlayState::Transcribing);
  EXPECT_FALSE(h.app->overlay_hide_pending());

  // It fails again: the file stays, the count too.
  fail_run_keeping_recording(h, 1, "Servidor indisponível");
  EXPECT_EQ(h.fp.status.retry_count, 1u);
  EXPECT_EQ(FailedDictations(h.failed_folder()).list(), kept);

  // Third time lucky: typed like any dictation; the worker deletes the file.
  h.send(cmd::RetryDictation{});
  const auto& run = h.fp.transcriber.spawned.at(2);
  run.sender.try_send(cmd::TranscriptReady{"Agora sim."});
  h.fp.executor.run_posted();
  EXPECT_EQ(h.overlay_state(), OverlayState::Writing);
  std::filesystem::remove(run.recording);
  run.sender.try_send(cmd::TranscriptionFinished{});
  h.fp.executor.run_posted();
  EXPECT_EQ(h.fp.text.typed, "Agora sim.");
  EXPECT_EQ(h.status(), "Concluído");
  EXPECT_EQ(h.overlay_state(), OverlayState::Done);
  EXPECT_EQ(h.fp.status.retry_count, 0u);
}

TEST(Retry, NothingToRetryBusyOrLoggedOut) {
  {
    SCOPED_TRACE("nothing kept");
    AppHarness h;
    h.launch(testing::ready_config());
    h.send(cmd::RetryDictation{});
    EXPECT_TRUE(h.fp.transcriber.spawned.empty());
    EXPECT_FALSE(h.overlay_open());
  }
  {
    SCOPED_TRACE("a dictation is transcribing");
    AppHarness h;
    h.launch(testing::ready_config());
    h.start_transcription();
    fail_run_keeping_recording(h, 0, "x");
    h.start_transcription();
    h.send(cmd::RetryDictation{});
    EXPECT_EQ(h.fp.transcriber.spawned.size(), 2u);
    EXPECT_EQ(h.status(), "Transcrevendo...");
  }
  {
    SCOPED_TRACE("logged out");
    AppHarness h;
    h.launch(testing::fresh_config());
    h.fp.login_dialog.answer = false;
    h.send(cmd::RetryDictation{});
    EXPECT_TRUE(h.fp.transcriber.spawned.empty());
    EXPECT_EQ(h.fp.login_dialog.shown, 1);
  }
}

// "No speech" and a discarded recording are not failures: the application keeps nothing
// of its own accord (the worker alone keeps recordings, and only of failed runs).
TEST(Retry, NoSpeechAndCancelKeepNothing) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.start_recording();
  const auto discarded = h.fp.microphone.paths.back();
  h.send(cmd::CancelRecording{});
  EXPECT_FALSE(std::filesystem::exists(discarded));
  h.start_transcription();
  h.fp.transcriber.spawned.at(0).sender.try_send(cmd::NoSpeechDetected{});
  h.fp.executor.run_posted();
  EXPECT_EQ(h.fp.status.retry_count, 0u);
  EXPECT_TRUE(FailedDictations(h.failed_folder()).list().empty());
}

TEST(Retry, StartUpRemovesKeptRecordingsOlderThanAWeek) {
  AppHarness h;
  const FailedDictations store(h.failed_folder());
  const std::int64_t now = h.fp.clock.unix_ns;
  for (const std::int64_t age : {8 * kDay, 7 * kDay + 1'000'000'000, 6 * kDay, kDay}) {
    const auto tmp = h.root() / ("rec-" + std::to_string(age) + ".wav");
    testing::write_file(tmp, "RIFF");
    ASSERT_TRUE(store.keep(tmp, now - age));
  }
  h.launch(testing::ready_config());
  EXPECT_EQ(store.list().size(), 2u);
  EXPECT_EQ(h.fp.status.retry_count, 2u);
}

}  // namespace
}  // namespace mirvo
