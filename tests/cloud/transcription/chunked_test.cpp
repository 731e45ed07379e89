// Long recordings: chunk uploads, the merged edit request and its stream.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "audio_processing/audio_processing.h"
#include "cloud/transcription.h"
#include "platform_stub.h"

namespace mirvo::cloud {
namespace {

using namespace std::chrono_literals;
using testing::PlatformStub;
using testing::Upload;

// Runs run_transcription on a 610 s recording against PlatformStub and checks the uploads, the
// commands sent to the channel and the files left behind. The fixture writes the recording once
// for the suite, and run_with scripts the stub's answers and returns the result with the commands.
// In a full run the chunk uploads come first, then one edit request whose event stream supplies
// the text to type. The tests share one directory, so a chunk file left by one run would also fail
// the cleanup check of the next.
const std::string kEditedStream =
    "event: delta\ndata: {\"text\":\"texto editado\"}\n\nevent: done\ndata: {}\n\n";

// 610 s of tone at one level: preparation keeps all of it and cuts three overlapping
// chunks (0-300 s, 297-600 s, 597-610 s). The pitch changes where each chunk ends (440 Hz,
// then 880 Hz from 300 s, then 1320 Hz from 600 s), so each chunk file tells where it was cut.
class ChunkedRun : public ::testing::Test {
 protected:
  // Built once because it is large: 610 s at 16000 samples a second is 9,760,000 samples, about
  // 19.5 MB. Tests must leave the file unchanged, since the later ones read it too.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    recording_ = dir_->path() / "long.wav";
    std::vector<std::int16_t> samples;
    for (const auto& [seconds, pitch] : {std::pair{300.0, 440}, {300.0, 880}, {10.0, 1320}}) {
      const auto part = testing::tone(16000, seconds, 0.3, pitch);
      samples.insert(samples.end(), part.begin(), part.end());
    }
    testing::write_wav(recording_, 16000, 1, samples);
  }

  // The pitch of a 16-bit mono WAV file's last second, from its zero crossings.
  static double ending_pitch(const std::string& wav) {
    // The samples start 8 bytes after this tag: 4 for "data" itself and 4 for the block's size.
    const auto data = wav.find("data");
    if (wav.size() < 44 || data == std::string::npos) return 0.0;
    std::uint32_t rate = 0;
    // Bytes 24 to 27 of a WAV header hold the sample rate, low byte first. memcpy reads them
    // without needing alignment, but relies on a little-endian host.
    std::memcpy(&rate, wav.data() + 24, sizeof rate);
    const std::size_t count = (wav.size() - data - 8) / 2;
    // With less than a second of sound, count - rate would wrap round to a huge offset. The 0.0
    // returned instead is far from each pitch the test expects.
    if (rate == 0 || count < rate) return 0.0;
    std::vector<std::int16_t> last(rate);
    std::memcpy(last.data(), wav.data() + data + 8 + (count - rate) * 2, rate * 2);
    int crossings = 0;
    // A tone changes sign twice per cycle, so 440 Hz gives about 880 crossings in the second and
    // 880 / 2 = 440. A crossing lost at the edge of the window shifts the result by just 0.5.
    for (std::size_t i = 1; i < last.size(); ++i) crossings += (last[i - 1] < 0) != (last[i] < 0);
    return crossings / 2.0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  struct Outcome {
    TranscriptionResult<void> result;
    std::vector<AppCommand> commands;
  };

  // Chunk uploads get `chunk_answers[i]` (status, body), the edit request `edit_status` and
  // kEditedStream.
  Outcome run_with(PlatformStub& platform, std::vector<std::pair<int, std::string>> chunk_answers,
                   int edit_status = 200) {
    // Chunk answers depend on the chunk's position among the chunk uploads.
    auto chunk_count = std::make_shared<std::size_t>(0);
    // The handler stays installed after run_with returns, so it holds copies of the answers and
    // shares ownership of the counter instead of referring to locals.
    platform.answer_with([chunk_answers, edit_status, chunk_count](const Upload& up, std::size_t,
                                                                   httplib::Response& res) {
      // Tested before the counter is touched, so the edit request does not use up a chunk answer.
      if (up.field("operation") == "edit_transcription") {
        res.status = edit_status;
        res.set_content(kEditedStream, "text/event-stream");
        return;
      }
      // The index wraps, so a list with one answer serves each chunk: 0 % 1, 1 % 1 and 2 % 1 are
      // all 0. The list must not be empty, as that would divide by zero.
      const auto& [status, body] = chunk_answers[(*chunk_count)++ % chunk_answers.size()];
      res.status = status;
      res.set_content(body, "application/json");
    });
    Channel channel = make_channel();
    auto result = run_transcription(
        channel.sender, testing::session_for(platform.server, unix_now() + 3600), recording_);
    // The run has already returned, so what it sent is waiting in the channel.
    return {result, testing::drain(channel.receiver)};
  }

  // Keeps the upload order and copies the matches, so the result stays valid when the caller
  // passes a temporary.
  static std::vector<Upload> of_operation(const std::vector<Upload>& uploads,
                                          const std::string& op) {
    std::vector<Upload> found;
    for (const auto& u : uploads) {
      if (u.field("operation") == op) found.push_back(u);
    }
    return found;
  }

  // Only the recording is left: every chunk file is gone.
  static void expect_only_the_recording_left() {
    // Compares the whole directory listing, so a leftover file fails the check whatever its name.
    EXPECT_EQ(dir_->entries(), std::vector<std::filesystem::path>{recording_});
  }

  static testing::TempDir* dir_;
  static std::filesystem::path recording_;
};

testing::TempDir* ChunkedRun::dir_ = nullptr;
std::filesystem::path ChunkedRun::recording_;

// The blank middle chunk is uploaded and counted, but its text stays out of the merge: chunk_count
// is 3 while the merged text comes from two answers.
TEST_F(ChunkedRun, ThreeChunksOneBlankThenTheEditRequestStreamsTheResult) {
  PlatformStub platform;
  const std::string first = "primeira parte do ditado longo";
  const std::string third = "  terceira parte, com espaço na frente";
  auto outcome = run_with(platform, {{200, R"({"text":")" + first + R"("})"},
                                     {200, R"({"text":"   "})"},
                                     {200, R"({"text":")" + third + R"("})"}});
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().text();
  // The next checks read commands[0] and begin() + 1, which need at least one command.
  ASSERT_FALSE(outcome.commands.empty());
  // The refresh comes first even though the session has an hour left. It is checked by type alone,
  // so its contents do not matter here.
  EXPECT_TRUE(std::holds_alternative<cmd::SessionRefreshed>(outcome.commands[0]));
  EXPECT_EQ(std::vector<AppCommand>(outcome.commands.begin() + 1, outcome.commands.end()),
            (std::vector<AppCommand>{cmd::Transcribing{}, cmd::TranscriptReady{"texto editado"},
                                     cmd::TranscriptionFinished{}}));

  const auto uploads = platform.uploads();
  const auto chunks = of_operation(uploads, "transcribe_chunk");
  ASSERT_EQ(chunks.size(), 3u);
  // Sent in the recording's order: the n-th upload ends in the n-th part's pitch.
  const double pitches[] = {440.0, 880.0, 1320.0};
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto& chunk = chunks[i];
    EXPECT_EQ(testing::names_of(chunk.form), (std::vector<std::string>{"operation", "audio"}));
    const auto* audio = testing::find_item(chunk.form, "audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->file_name, "mirvo.wav");
    EXPECT_EQ(audio->content_type, "audio/wav");
    EXPECT_EQ(audio->content.substr(0, 4), "RIFF");
    // The pitches lie 440 Hz apart, so a tolerance of 5 Hz still catches swapped chunks or a cut
    // in the wrong part.
    EXPECT_NEAR(ending_pitch(audio->content), pitches[i], 5.0) << "chunk upload " << i + 1;
  }
  // Three chunks and one edit request, which comes last because it carries their merged text.
  ASSERT_EQ(uploads.size(), 4u);
  const Upload& edit = uploads.back();
  EXPECT_EQ(testing::names_of(edit.form),
            (std::vector<std::string>{"operation", "transcription", "chunked", "chunk_count",
                                      "audio_duration_ms", "transcription_latency_ms"}));
  EXPECT_EQ(edit.field("operation"), "edit_transcription");
  // The merger gets the two non-blank texts as received.
  EXPECT_EQ(edit.field("transcription"), audio::merge_transcription_chunks({first, third}));
  EXPECT_EQ(edit.field("chunked"), "true");
  EXPECT_EQ(edit.field("chunk_count"), "3");
  // This is the length of the recording, 610 s. Adding up the chunks would count the overlaps
  // twice: 300 + 303 + 13 = 616 s.
  EXPECT_EQ(edit.field("audio_duration_ms"), "610000");
  // The latency is measured, so its value differs between runs and the test asks just for digits.
  // The check for an empty string is needed because find_first_not_of returns npos for that as
  // well.
  const std::string latency = edit.field("transcription_latency_ms");
  EXPECT_FALSE(latency.empty());
  EXPECT_EQ(latency.find_first_not_of("0123456789"), std::string::npos) << latency;
  expect_only_the_recording_left();
}

// The 402 reaches the second chunk when one text is already in hand. That text must not turn the
// run into a partial success, and the third answer is never served.
TEST_F(ChunkedRun, PlanRequiredOnAChunkStopsTheRun) {
  PlatformStub platform;
  auto outcome =
      run_with(platform, {{200, R"({"text":"primeira parte"})"}, {402, "{}"}, {200, "{}"}});
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error(), TranscriptionError::plan_required());
  EXPECT_EQ(platform.uploads().size(), 2u);  // no third chunk, no edit request
  expect_only_the_recording_left();
}

TEST_F(ChunkedRun, BlankChunksEverywhereMeanNoSpeechAndNoEditRequest) {
  PlatformStub platform;
  // Three ways to be blank: no text field, a null, and white space. In the raw string \n stays a
  // backslash and an n, so it is the JSON parser that turns it into a newline.
  auto outcome =
      run_with(platform, {{200, "{}"}, {200, R"({"text":null})"}, {200, R"({"text":"  \n "})"}});
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error(), TranscriptionError::no_speech());
  // A blank answer does not end the run early: the remaining chunks are still sent, since speech
  // may come later.
  EXPECT_EQ(of_operation(platform.uploads(), "transcribe_chunk").size(), 3u);
  EXPECT_TRUE(of_operation(platform.uploads(), "edit_transcription").empty());
  expect_only_the_recording_left();
}

TEST_F(ChunkedRun, FailedChunkOrEditAnswers) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> chunks;
    int edit_status;
    std::string message_start;
  };
  // Each case gives a single chunk answer, which run_with repeats. In the 503 case the chunks
  // therefore succeed and the run gets as far as the edit request.
  const std::vector<Case> cases = {
      {"chunk 500",
       {{500, "{}"}},
       200,
       "chunk transcription failed with status 500 Internal Server Error"},
      {"chunk answer not JSON",
       {{200, "<html>"}},
       200,
       "error decoding response body: parse error at line 1"},
      {"chunk text of the wrong type",
       {{200, R"({"text": 1})"}},
       200,
       "error decoding response body: invalid type: integer `1`, expected a string"},
      {"edit 503",
       {{200, R"({"text":"algo"})"}},
       503,
       "editing failed with status 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stub for each case, so no uploads or answers carry over from the one before.
    PlatformStub platform;
    auto outcome = run_with(platform, c.chunks, c.edit_status);
    ASSERT_FALSE(outcome.result.has_value());
    // rfind with position 0 looks at the start alone, so this is a prefix test: 0 on a match, npos
    // otherwise. The rest of a parse error's text is left open.
    EXPECT_EQ(outcome.result.error().text().rfind(c.message_start, 0), 0u)
        << outcome.result.error().text();
    expect_only_the_recording_left();
  }
}

TEST_F(ChunkedRun, ExpiredLoginOnAChunkRefreshesAndStartsAllChunksAgain) {
  PlatformStub platform;
  auto chunk_answers = std::make_shared<std::size_t>(0);
  // run_with does not fit here because its index wraps: with three answers the fifth upload gets 4
  // % 3 = 1, the 401 again, and the second attempt would fail too.
  platform.answer_with([chunk_answers](const Upload& up, std::size_t, httplib::Response& res) {
    if (up.field("operation") == "edit_transcription") {
      res.set_content(kEditedStream, "text/event-stream");
      return;
    }
    // The counter runs on across both attempts: upload 0 gets 200, upload 1 gets 401, and uploads
    // 2, 3 and 4 get 200.
    res.status = (*chunk_answers)++ == 1 ? 401 : 200;
    res.set_content(R"({"text":"parte"})", "application/json");
  });
  Channel channel = make_channel();
  auto result = run_transcription(
      channel.sender, testing::session_for(platform.server, unix_now() + 3600), recording_);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // The restart repeats SessionRefreshed and Transcribing, but the text is typed once, so nothing
  // from the broken attempt reaches the user.
  EXPECT_EQ(testing::command_names(testing::drain(channel.receiver)),
            (std::vector<std::string>{"SessionRefreshed", "Transcribing", "SessionRefreshed",
                                      "Transcribing", "TranscriptReady", "TranscriptionFinished"}));
  const auto uploads = platform.uploads();
  // Two uploads before the restart, the good one and the refused one, then all three chunks again.
  EXPECT_EQ(of_operation(uploads, "transcribe_chunk").size(), 2u + 3u);
  // The edit request is the last upload and must carry the token in force after the restart.
  EXPECT_EQ(uploads.back().authorization, "Bearer access-2");
  expect_only_the_recording_left();
}

}  // namespace
}  // namespace mirvo::cloud
