// The worker thread: owns the recording, reports the outcome, deletes every file.
#include <gtest/gtest.h>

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

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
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
  const std::vector<Case> cases = {
      {"success", 16000, false, 200,
       {"SessionRefreshed", "Transcribing", "TranscriptReady", "TranscriptionFinished"}, ""},
      {"success on converted audio", 48000, false, 200,
       {"SessionRefreshed", "Transcribing", "TranscriptReady", "TranscriptionFinished"}, ""},
      {"plan required", 16000, false, 402, {"SessionRefreshed", "TranscriptionFailed"},
       "Plano necessário para transcrever."},
      {"server error on converted audio", 48000, false, 500, {"SessionRefreshed", "TranscriptionFailed"},
       "transcription failed with status 500 Internal Server Error"},
      {"expired login twice", 16000, false, 401,
       {"SessionRefreshed", "SessionRefreshed", "TranscriptionFailed"}, "Login expirado. Entre novamente."},
      {"no speech", 16000, true, 200, {"NoSpeechDetected"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlatformStub platform;
    platform.answer_with([&c](const Upload&, std::size_t, httplib::Response& res) {
      res.status = c.status;
      res.set_content(testing::kSpokenStream, "text/event-stream");
    });
    TempDir dir;
    const auto recording = dir.path() / "recording.wav";
    testing::write_wav(recording, c.rate, 1,
                       c.silent ? std::vector<std::int16_t>(c.rate, 0) : testing::tone(c.rate, 1.0));

    Channel channel = make_channel();
    CurlTranscriber transcriber;
    Transcriber& seam = transcriber;
    seam.spawn_transcription(std::move(channel.sender), testing::session_for(platform.server, unix_now() + 3600),
                             recording);
    // The worker holds the only sender, so the channel closes once it is completely done.
    const auto commands = testing::collect_until_closed(channel.receiver, 20s);
    ASSERT_TRUE(channel.receiver.closed());
    EXPECT_EQ(testing::command_names(commands), c.commands);
    if (!c.failure.empty()) {
      EXPECT_EQ(commands.back(), AppCommand(cmd::TranscriptionFailed{c.failure}));
    }
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(Worker, RunsOnAThreadNamedAfterItsRole) {
  PlatformStub platform;
  std::mutex mutex;  // the handler runs on the server's thread
  std::vector<std::string> names_during_upload;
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
  spawn_transcription(std::move(channel.sender), testing::session_for(platform.server, unix_now() + 3600),
                      recording);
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
  spawn_transcription(std::move(sender), testing::session_for(platform.server, unix_now() + 3600), recording);
  EXPECT_TRUE(mirvo::testing::wait_until([&dir] { return dir.entries().empty(); }));
  EXPECT_EQ(platform.uploads().size(), 1u);
}

}  // namespace
}  // namespace mirvo::cloud
