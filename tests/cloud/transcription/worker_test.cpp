// The worker thread: owns the recording, reports the outcome, deletes every file.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "cloud/transcriber.h"
#include "platform_stub.h"
#include "support/wait_until.h"

namespace mirvo::cloud {
namespace {

using namespace std::chrono_literals;
using testing::PlatformStub;
using testing::TempDir;
using testing::Upload;

// Runs the transcription worker against a stub HTTP server and judges it by the commands it sends
// and the files it leaves. The usual path is to script the answer, write a WAV into a temporary
// folder, move the channel's sender into the worker and collect until the channel closes, which
// marks the end of the run; an earlier look at the folder could come before the clean-up. Server
// handlers run on another thread, so a variable that changes during a run is locked or atomic. The
// helper here lists the process's thread names for the naming test.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // The kernel ends comm with a newline, which getline drops; with it, a comparison against the
    // bare name would fail. A thread that exits between the listing and the open adds an empty
    // name.
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST(Worker, ReportsTheOutcomeAndLeavesNoFileBehind) {
  struct Case {
    const char* name;
    std::uint32_t rate;  // 48 kHz makes preparation write a converted file
    bool silent;
    int status;
    std::vector<std::string> commands;
    std::string failure;
  };
  // The lists also fix the order of the steps. Silence gives NoSpeechDetected with no session
  // report before it. Transcribing appears for 200 but not for 401, 402 or 500, so it waits for an
  // accepted upload. The 401 case reports the session twice, once for each attempt, and then gives
  // up.
  const std::vector<Case> cases = {
      {"success",
       16000,
       false,
       200,
       {"SessionRefreshed", "Transcribing", "TranscriptReady", "TranscriptionFinished"},
       ""},
      {"success on converted audio",
       48000,
       false,
       200,
       {"SessionRefreshed", "Transcribing", "TranscriptReady", "TranscriptionFinished"},
       ""},
      {"plan required",
       16000,
       false,
       402,
       {"SessionRefreshed", "TranscriptionFailed"},
       "Plano necessário para transcrever."},
      {"server error on converted audio",
       48000,
       false,
       500,
       {"SessionRefreshed", "TranscriptionFailed"},
       "transcription failed with status 500 Internal Server Error"},
      {"expired login twice",
       16000,
       false,
       401,
       {"SessionRefreshed", "SessionRefreshed", "TranscriptionFailed"},
       "Login expirado. Entre novamente."},
      {"no speech", 16000, true, 200, {"NoSpeechDetected"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlatformStub platform;
    // Error statuses carry the same transcript, so a failing case passes only if the worker goes
    // by the status and reports no text from the body.
    platform.answer_with([&c](const Upload&, std::size_t, httplib::Response& res) {
      res.status = c.status;
      res.set_content(testing::kSpokenStream, "text/event-stream");
    });
    TempDir dir;
    const auto recording = dir.path() / "recording.wav";
    testing::write_wav(
        recording, c.rate, 1,
        c.silent ? std::vector<std::int16_t>(c.rate, 0) : testing::tone(c.rate, 1.0));

    Channel channel = make_channel();
    CurlTranscriber transcriber;
    Transcriber& seam = transcriber;
    // Keep the handle in a variable: its destruction cancels the run, so a discarded result would
    // end the run early.
    auto worker = seam.spawn_transcription(std::move(channel.sender),
                                           testing::session_for(platform.server, unix_now() + 3600),
                                           recording);
    // The worker holds the only sender, so the channel closes once it is completely done.
    const auto commands = testing::collect_until_closed(channel.receiver, 20s);
    // Collecting also ends at the timeout; stopping here keeps an unfinished run from being judged
    // as a finished one.
    ASSERT_TRUE(channel.receiver.closed());
    EXPECT_EQ(testing::command_names(commands), c.commands);
    if (!c.failure.empty()) {
      EXPECT_EQ(commands.back(), AppCommand(cmd::TranscriptionFailed{c.failure}));
    }
    // This test sets no folder for failed dictations, so failures delete too. At 48 kHz the check
    // covers both the recording and its converted copy.
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(Worker, RunsOnAThreadNamedAfterItsRole) {
  PlatformStub platform;
  std::mutex mutex;  // the handler runs on the server's thread
  std::vector<std::string> names_during_upload;
  // Looks from inside the handler because the worker is surely alive then, waiting for this very
  // answer. Once the channel has closed, its thread may be gone.
  platform.answer_with([&](const Upload&, std::size_t, httplib::Response& res) {
    const auto names = thread_names();
    std::lock_guard lock(mutex);
    names_during_upload = names;
    res.set_content(testing::kSpokenStream, "text/event-stream");
  });
  TempDir dir;
  const auto recording = dir.path() / "recording.wav";
  testing::write_wav(recording, 16000, 1, testing::tone(16000, 1.0));
  Channel channel = make_channel();
  auto worker =
      spawn_transcription(std::move(channel.sender),
                          testing::session_for(platform.server, unix_now() + 3600), recording);
  testing::collect_until_closed(channel.receiver, 20s);
  std::lock_guard lock(mutex);
  // Linux keeps the first 15 bytes of "mirvo-transcription".
  EXPECT_NE(std::find(names_during_upload.begin(), names_during_upload.end(), "mirvo-transcrip"),
            names_during_upload.end());
}

TEST(Worker, AClosedChannelNeitherStopsNorBreaksTheRun) {
  PlatformStub platform;
  TempDir dir;
  const auto recording = dir.path() / "recording.wav";
  testing::write_wav(recording, 48000, 1, testing::tone(48000, 1.0));
  CommandSender sender;
  {
    Channel channel = make_channel();
    sender = channel.sender;
  }  // the receiver is gone before the run starts
  auto worker = spawn_transcription(
      std::move(sender), testing::session_for(platform.server, unix_now() + 3600), recording);
  // The channel can't signal the end here, so the test polls the folder, which holds the recording
  // from the start. The upload count below rules out a worker that cleaned up and quit without
  // reaching the server.
  EXPECT_TRUE(mirvo::testing::wait_until([&dir] { return dir.entries().empty(); }));
  EXPECT_EQ(platform.uploads().size(), 1u);
}

// Where each outcome leaves the recording when failed dictations are kept: a failure moves
// it into the folder; success, no speech and a cancel leave nothing. A kept recording that
// is retried stays until a retry succeeds.
TEST(Worker, FailedRunsKeepTheRecordingForARetry) {
  struct Case {
    const char* name;
    bool silent;
    int status;
    std::size_t kept;
  };
  const std::vector<Case> cases = {
      {"server error", false, 503, 1},
      {"plan required", false, 402, 1},
      {"login expired twice", false, 401, 1},
      {"success", false, 200, 0},
      {"no speech", true, 200, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlatformStub platform;
    platform.answer_with([&c](const Upload&, std::size_t, httplib::Response& res) {
      res.status = c.status;
      res.set_content(testing::kSpokenStream, "text/event-stream");
    });
    TempDir dir;
    // The number is a time in nanoseconds, from which the kept file gets its name:
    // 1710408413589000000 is 1710408413 s and 589 ms, or 2024-03-14 09:26:53.589 UTC.
    const auto recording = dir.path() / ".mirvo-recording-7-1710408413589000000.wav";
    testing::write_wav(recording, 16000, 1,
                       c.silent ? std::vector<std::int16_t>(16000, 0) : testing::tone(16000, 1.0));
    const auto folder = dir.path() / "failed";
    TranscriptionOptions options;
    options.keep_failed_in = folder;
    Channel channel = make_channel();
    auto worker = spawn_transcription(std::move(channel.sender),
                                      testing::session_for(platform.server, unix_now() + 3600),
                                      recording, options);
    testing::collect_until_closed(channel.receiver, 20s);
    EXPECT_FALSE(std::filesystem::exists(recording));
    const auto kept = FailedDictations(folder).list();
    // Stops on a wrong count, because kept[0] below must not be read from an empty list.
    ASSERT_EQ(kept.size(), c.kept);
    if (c.kept == 1) {
      EXPECT_EQ(kept[0].filename(), "2024-03-14T09-26-53.589Z.wav");
    }
  }
}

TEST(Worker, ARetriedRecordingStaysWhileItFailsAndGoesWhenItSucceeds) {
  PlatformStub platform;
  std::atomic<int> status{500};
  platform.answer_with([&status](const Upload&, std::size_t, httplib::Response& res) {
    res.status = status;
    res.set_content(testing::kSpokenStream, "text/event-stream");
  });
  TempDir dir;
  const FailedDictations store(dir.path() / "failed");
  const auto made = dir.path() / ".mirvo-recording-7-1710408413589000000.wav";
  testing::write_wav(made, 16000, 1, testing::tone(16000, 1.0));
  const auto kept = store.keep(made, 1'710'408'413'589'000'000);
  ASSERT_TRUE(kept);
  TranscriptionOptions options;
  options.keep_failed_in = store.folder();
  // The order matters: both runs use the same file, and the 200 deletes it.
  for (const int answer : {500, 200}) {
    SCOPED_TRACE(answer);
    status = answer;
    Channel channel = make_channel();
    // The recording already lies in the folder for failures. A failing retry must neither delete
    // it nor add a second entry, hence the count of exactly 1 below.
    auto worker = spawn_transcription(std::move(channel.sender),
                                      testing::session_for(platform.server, unix_now() + 3600),
                                      *kept, options);
    const auto commands = testing::collect_until_closed(channel.receiver, 20s);
    EXPECT_EQ(std::filesystem::exists(*kept), answer != 200);
    EXPECT_EQ(store.list().size(), answer != 200 ? 1u : 0u);
    EXPECT_EQ(testing::command_names(commands).back(),
              answer != 200 ? "TranscriptionFailed" : "TranscriptionFinished");
  }
}

// Cancelling a run whose upload waits for the server ends it at once: no report, no file
// left, and the handle's destructor returns without waiting for the server.
TEST(Worker, CancellingStopsTheRequestInFlightAndKeepsNothing) {
  PlatformStub platform;
  std::mutex mutex;
  std::condition_variable changed;
  bool uploading = false;
  bool release = false;
  platform.answer_with([&](const Upload&, std::size_t, httplib::Response& res) {
    std::unique_lock lock(mutex);
    uploading = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    res.set_content(testing::kSpokenStream, "text/event-stream");
  });
  TempDir dir;
  const auto recording = dir.path() / "recording.wav";
  testing::write_wav(recording, 16000, 1, testing::tone(16000, 1.0));
  TranscriptionOptions options;
  options.limits.head = std::chrono::minutes(10);  // only the cancel can end the wait
  // Set so that a cancel mistaken for a failure would show up as a kept file.
  options.keep_failed_in = dir.path() / "failed";
  Channel channel = make_channel();
  auto worker = spawn_transcription(std::move(channel.sender),
                                    testing::session_for(platform.server, unix_now() + 3600),
                                    recording, options);
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return uploading; });
  }
  const auto cancelled_at = std::chrono::steady_clock::now();
  // The release flag is still false, so the server can't have answered; a join that waited for it
  // would sit here until the ten-minute limit. The time taken is printed, not checked against a
  // bound.
  worker.reset();  // cancels and joins
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  std::printf("worker gone %.1f ms after the cancel\n",
              std::chrono::duration<double, std::milli>(took).count());
  const auto commands = testing::drain(channel.receiver);
  EXPECT_TRUE(channel.receiver.closed());
  EXPECT_EQ(testing::command_names(commands), std::vector<std::string>{"SessionRefreshed"});
  EXPECT_FALSE(std::filesystem::exists(recording));
  EXPECT_TRUE(FailedDictations(dir.path() / "failed").list().empty());
  {
    // Sets the flag under the lock, so the handler can't miss the wake-up between testing the flag
    // and going to sleep.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
}

}  // namespace
}  // namespace mirvo::cloud
