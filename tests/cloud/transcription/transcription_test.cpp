// A whole transcription run against a stand-in platform on loopback.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio_processing/audio_processing.h"
#include "cloud/transcription.h"
#include "platform_stub.h"

namespace mirvo::cloud {
namespace {

using namespace std::chrono_literals;
using testing::PlatformStub;
using testing::TempDir;
using testing::Upload;

// Keeps the result beside the commands, since a failed run may already have sent some of them.
struct RunOutcome {
  TranscriptionResult<void> result;
  std::vector<AppCommand> commands;
};

// run_transcription returns only when the run is over, so a single drain afterwards sees every
// command it queued, in order.
RunOutcome run(const AuthConfig& session, const std::filesystem::path& recording) {
  Channel channel = make_channel();
  TranscriptionOptions options;
  options.limits.body_wait = 5s;
  auto result = run_transcription(channel.sender, session, recording, options);
  return {result, testing::drain(channel.receiver)};
}

// A day ahead is well past the one-minute refresh margin, so a session with this expiry goes to
// the upload without a refresh first.
std::int64_t far_future() { return unix_now() + 86400; }

const AppCommand kTranscribing = cmd::Transcribing{};
const AppCommand kFinished = cmd::TranscriptionFinished{};
AppCommand ready(const std::string& text) { return cmd::TranscriptReady{text}; }
AppCommand refreshed(const AuthConfig& auth) { return cmd::SessionRefreshed{auth}; }

// One second of tone at 16 kHz mono: audio preparation hands this file back unchanged.
std::filesystem::path speech_file(const TempDir& dir, const char* name = "recording.wav",
                                  std::uint32_t rate = 16000) {
  const auto path = dir.path() / name;
  // The rate decides which path a test takes: the default 16000 is uploaded as it is, while
  // callers pass 48000 to force a conversion and with it a derived file.
  testing::write_wav(path, rate, 1, testing::tone(rate, 1.0));
  return path;
}

// session_for() hands out tokens numbered 1, so n = 2 describes the session after the first
// refresh.
AuthConfig with_tokens(AuthConfig session, int n, std::int64_t expires_at) {
  session.access_token = "access-" + std::to_string(n);
  session.refresh_token = "refresh-" + std::to_string(n);
  session.expires_at = expires_at;
  return session;
}

void answer_stream(httplib::Response& res, const std::string& body) {
  res.set_content(body, "text/event-stream");
}

// Pins the boundary from both sides: 60 seconds left refreshes, 61 does not. Both paths must
// report the session in use before anything else, and the upload must carry that session's token.
TEST(Transcription, RefreshesOnlyWhenTheTokenExpiresWithinAMinute) {
  struct Case {
    const char* name;
    std::int64_t from_now;
    bool refreshes;
  };
  const std::vector<Case> cases = {
      {"expires in 60 s", 60, true},
      {"expires in 61 s", 61, false},
      {"already expired", -10, true},
      {"expires in a day", 86400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlatformStub platform;
    TempDir dir;
    const auto recording = speech_file(dir);
    // The 61-second case needs this: if the clock ticked between building the session and the
    // run's own check, only 60 seconds would remain and a refresh would happen.
    testing::wait_for_fresh_second();
    const AuthConfig session = testing::session_for(platform.server, unix_now() + c.from_now);
    const auto before = unix_now();
    RunOutcome r = run(session, recording);
    ASSERT_TRUE(r.result.has_value()) << r.result.error().text();
    ASSERT_EQ(r.commands.size(), 4u);
    const auto& in_use = std::get<cmd::SessionRefreshed>(r.commands[0]).auth;
    if (c.refreshes) {
      EXPECT_EQ(platform.refresh_ports().size(), 1u);
      // The expiry is copied from the session under test because it depends on the clock; the next
      // check bounds it to at least an hour after the run began.
      EXPECT_EQ(in_use, with_tokens(session, 2, in_use.expires_at));
      EXPECT_GE(in_use.expires_at, before + 3600);
    } else {
      EXPECT_TRUE(platform.refresh_ports().empty());
      EXPECT_EQ(in_use, session);
    }
    EXPECT_EQ(r.commands, (std::vector<AppCommand>{refreshed(in_use), kTranscribing,
                                                   ready("olá mundo"), kFinished}));
    ASSERT_EQ(platform.uploads().size(), 1u);
    EXPECT_EQ(platform.uploads()[0].authorization, "Bearer " + in_use.access_token);
  }
}

// The session starts expired, so one run covers both the refresh and the upload, and the upload
// must use the new token, access-2.
TEST(Transcription, SingleUploadCarriesItsFieldsInOrderAndTheRecordingAsIs) {
  PlatformStub platform;
  TempDir dir;
  const auto recording = speech_file(dir);
  RunOutcome r = run(testing::session_for(platform.server, 0), recording);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().text();

  const auto uploads = platform.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const Upload& up = uploads[0];
  EXPECT_EQ(testing::names_of(up.form),
            (std::vector<std::string>{"chunked", "chunk_count", "audio_duration_ms", "audio"}));
  EXPECT_EQ(up.field("chunked"), "false");
  EXPECT_EQ(up.field("chunk_count"), "1");
  // 16000 samples at 16000 Hz last 1000 ms.
  EXPECT_EQ(up.field("audio_duration_ms"), "1000");
  const auto* audio = testing::find_item(up.form, "audio");
  EXPECT_EQ(audio->file_name, "mirvo.wav");
  EXPECT_EQ(audio->content_type, "audio/wav");
  EXPECT_EQ(audio->content, testing::read_bytes(recording));
  EXPECT_EQ(up.authorization, "Bearer access-2");
  EXPECT_EQ(up.accept, "*/*");
  EXPECT_FALSE(up.has_user_agent);
  // The refresh and the upload of one run travel over the same connection.
  ASSERT_EQ(platform.refresh_ports().size(), 1u);
  // The client's port identifies its TCP connection, so equal ports on both requests mean that the
  // connection was reused.
  EXPECT_EQ(platform.refresh_ports()[0], up.remote_port);
  // The recording is the worker's to delete, not the run's.
  EXPECT_EQ(dir.entries(), std::vector<std::filesystem::path>{recording});
}

// The 48 kHz recording is converted before upload, so the body is still a WAV but differs from the
// source, while its duration stays 1000 ms. Running with 200 and 402 covers cleanup after both
// success and a refused upload.
TEST(Transcription, ConvertedAudioIsUploadedAndItsFileDeletedWhateverTheOutcome) {
  for (const int status : {200, 402}) {
    SCOPED_TRACE(status);
    PlatformStub platform;
    platform.answer_with([status](const Upload&, std::size_t, httplib::Response& res) {
      res.status = status;
      answer_stream(res, testing::kSpokenStream);
    });
    TempDir dir;
    const auto recording = speech_file(dir, "recording.wav", 48000);
    RunOutcome r = run(testing::session_for(platform.server, far_future()), recording);
    EXPECT_EQ(r.result.has_value(), status == 200);
    const auto uploads = platform.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const auto* audio = testing::find_item(uploads[0].form, "audio");
    EXPECT_EQ(audio->content.substr(0, 4), "RIFF");
    EXPECT_NE(audio->content, testing::read_bytes(recording));
    EXPECT_EQ(uploads[0].field("audio_duration_ms"), "1000");
    // A converted file left beside the recording would show up as a second entry.
    EXPECT_EQ(dir.entries(), std::vector<std::filesystem::path>{recording});
  }
}

// Only a 401 leads to a second upload, after one forced refresh; a second 401 ends the run. Other
// statuses and broken streams fail after a single upload, even where the body holds a complete
// stream.
TEST(Transcription, UploadStatusesAndTheOneRetryAfterAnExpiredLogin) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // per upload; the last one repeats
    std::string stream;
    std::optional<TranscriptionError> error;
    std::size_t uploads;
    std::size_t refreshes;
  };
  const std::vector<Case> cases = {
      {"401 twice", {401}, testing::kSpokenStream, TranscriptionError::login_expired(), 2, 1},
      {"401 then accepted", {401, 200}, testing::kSpokenStream, std::nullopt, 2, 1},
      {"402", {402}, testing::kSpokenStream, TranscriptionError::plan_required(), 1, 0},
      {"500",
       {500},
       testing::kSpokenStream,
       TranscriptionError::message("transcription failed with status 500 Internal Server Error"),
       1,
       0},
      {"404",
       {404},
       "",
       TranscriptionError::message("transcription failed with status 404 Not Found"),
       1,
       0},
      {"stream without done",
       {200},
       "event: delta\ndata: {\"text\":\"olá\"}\n\n",
       TranscriptionError::message("stream ended before done event"),
       1,
       0},
      {"stream error event",
       {200},
       "event: error\ndata: {\"error\":\"Áudio ilegível\"}\n\n",
       TranscriptionError::message("Áudio ilegível"),
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlatformStub platform;
    platform.answer_with([&c](const Upload&, std::size_t index, httplib::Response& res) {
      // The index is capped at the last status: {401} answers both uploads with 401, while {401,
      // 200} rejects upload 0 and accepts upload 1.
      res.status = c.statuses[std::min(index, c.statuses.size() - 1)];
      answer_stream(res, c.stream);
    });
    TempDir dir;
    const AuthConfig session = testing::session_for(platform.server, far_future());
    RunOutcome r = run(session, speech_file(dir));
    if (c.error) {
      ASSERT_FALSE(r.result.has_value());
      EXPECT_EQ(r.result.error(), *c.error);
    } else {
      EXPECT_TRUE(r.result.has_value()) << r.result.error().text();
    }
    const auto uploads = platform.uploads();
    EXPECT_EQ(uploads.size(), c.uploads);
    EXPECT_EQ(platform.refresh_ports().size(), c.refreshes);
    // Every session put to use is reported, the forced refresh included, and is the one sent.
    std::vector<AuthConfig> reported;
    for (const auto& command : r.commands) {
      if (auto* s = std::get_if<cmd::SessionRefreshed>(&command)) reported.push_back(s->auth);
    }
    // One report for the session the run starts with, plus one for each refresh. The size must be
    // asserted before indexing, as the loop below relies on at least one entry.
    ASSERT_EQ(reported.size(), 1 + c.refreshes);
    EXPECT_EQ(reported[0], session);
    for (std::size_t i = 0; i < uploads.size(); ++i) {
      // Upload 0 pairs with the starting session and upload 1 with the refreshed one, so a retry
      // that still sent access-1 would fail here.
      EXPECT_EQ(uploads[i].authorization,
                "Bearer " + reported[std::min(i, reported.size() - 1)].access_token);
    }
  }
}

// A refresh answered with 400 or 401 counts as an expired login, while 503 keeps its status in the
// message. No command is sent either, because a session is reported only once it is ready for use.
TEST(Transcription, RefreshFailuresEndTheRunBeforeAnyUpload) {
  const std::vector<std::pair<int, TranscriptionError>> cases = {
      {401, TranscriptionError::login_expired()},
      {400, TranscriptionError::login_expired()},
      {503, TranscriptionError::message("refresh failed with status 503 Service Unavailable")},
  };
  for (const auto& [status, error] : cases) {
    SCOPED_TRACE(status);
    PlatformStub platform;
    platform.refresh_status(status);
    TempDir dir;
    RunOutcome r =
        run(testing::session_for(platform.server, 0), speech_file(dir, "recording.wav", 48000));
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error(), error);
    EXPECT_TRUE(platform.uploads().empty());
    EXPECT_TRUE(r.commands.empty());
    EXPECT_EQ(dir.entries().size(), 1u);  // the converted file is gone, the recording stays
  }
}

// The session looks valid, so the upload goes out first; its 401 forces a refresh, and the 400 to
// that refresh ends the run. The upload count of 1 shows that no retry follows with the old token.
TEST(Transcription, ForcedRefreshThatFailsEndsTheRunWithItsError) {
  PlatformStub platform;
  platform.answer_with(
      [](const Upload&, std::size_t, httplib::Response& res) { res.status = 401; });
  platform.refresh_status(400);
  TempDir dir;
  RunOutcome r = run(testing::session_for(platform.server, far_future()), speech_file(dir));
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error(), TranscriptionError::login_expired());
  EXPECT_EQ(platform.uploads().size(), 1u);
  EXPECT_EQ(r.commands.size(), 1u);  // only the session in use before the upload
}

// The session is expired on purpose: had the run reached the login step, it would have asked for a
// refresh. Seeing no refresh request proves that the audio is checked first.
TEST(Transcription, PreparationFailuresEndTheRunWithoutTalkingToTheServer) {
  PlatformStub platform;
  TempDir dir;
  const auto silence = dir.path() / "silence.wav";
  testing::write_wav(silence, 16000, 1, std::vector<std::int16_t>(16000, 0));
  const auto not_wav = dir.path() / "notes.wav";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // run reads it.
  std::ofstream(not_wav) << "not a wave file";
  // 1 kHz keeps a recording longer than 30 minutes small.
  const auto too_long = dir.path() / "long.wav";
  // 1,800,001 samples at 1000 Hz last 1800.001 seconds, one sample over the limit. The value 1000
  // keeps the recording from being silent, so its length is what gets it rejected.
  testing::write_wav(too_long, 1000, 1, std::vector<std::int16_t>(1000 * 1800 + 1, 1000));

  const AuthConfig session = testing::session_for(platform.server, 0);
  RunOutcome no_speech = run(session, silence);
  ASSERT_FALSE(no_speech.result.has_value());
  EXPECT_EQ(no_speech.result.error(), TranscriptionError::no_speech());
  RunOutcome unreadable = run(session, not_wav);
  ASSERT_FALSE(unreadable.result.has_value());
  // rfind with position 0 is a prefix test; the rest of the message is left open.
  EXPECT_EQ(unreadable.result.error().text().rfind("audio processing failed: ", 0), 0u)
      << unreadable.result.error().text();
  RunOutcome long_run = run(session, too_long);
  ASSERT_FALSE(long_run.result.has_value());
  EXPECT_EQ(long_run.result.error(), TranscriptionError::audio_too_long());

  for (const RunOutcome* r : {&no_speech, &unreadable, &long_run}) EXPECT_TRUE(r->commands.empty());
  EXPECT_TRUE(platform.uploads().empty());
  EXPECT_TRUE(platform.refresh_ports().empty());
  // The three fixtures must be all that is there: no run may delete its recording or leave a
  // derived file.
  EXPECT_EQ(dir.entries().size(), 3u);
}

TEST(Transcription, UnreachableEndpointFailsWithTheClientTextAndCleansUp) {
  std::string url;
  {
    // Starting a server and destroying it yields a port that was just free and now has no
    // listener, so the connection attempt fails.
    testing::LoopbackServer gone;
    gone.start();
    url = gone.url("/transcribe");
  }
  TempDir dir;
  const auto recording = speech_file(dir, "recording.wav", 48000);
  AuthConfig session;
  session.access_token = "a";
  // Without a far expiry the run would try to refresh first, and this session has no refresh
  // address or token.
  session.expires_at = far_future();
  session.transcribe_audio_url = url;
  RunOutcome r = run(session, recording);
  ASSERT_FALSE(r.result.has_value());
  // The wording comes from the HTTP client, so only the kind of error and a non-empty text are
  // fixed.
  EXPECT_EQ(r.result.error().kind(), TranscriptionError::Kind::Message);
  EXPECT_FALSE(r.result.error().text().empty());
  EXPECT_EQ(dir.entries(), std::vector<std::filesystem::path>{recording});
}

}  // namespace
}  // namespace mirvo::cloud
