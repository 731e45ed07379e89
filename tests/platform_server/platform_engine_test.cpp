// mirvo-platform's OpenAI-compatible route: key check, forms, both answer forms, faults, and
// a stream held after its first piece until the test lets it go.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "cloud/engine_client.h"
#include "platform_test_support.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "test_wav.h"

namespace mirvo::testing {
namespace {

using Items = httplib::MultipartFormDataItems;

// With the file name and content type left empty, httplib sends a plain form field instead of a
// file part.
httplib::MultipartFormData text(const std::string& name, const std::string& value) {
  return {name, value, "", ""};
}
httplib::MultipartFormData file(const std::string& bytes) {
  return {"file", bytes, "audio.wav", "audio/wav"};
}

// 16000 frames at 16000 Hz, mono and 16-bit: one second in the one format the route accepts.
const std::string kWav = make_wav(16000, 1, 16, 16000);

// Gives the tests two ways in: post() sends raw forms to check the server's own answers, and
// engine() configures the app's real client against the same server. Both need start() first, for
// the client or the port.
class PlatformEngine : public PlatformFixture {
 protected:
  // An empty key leaves the Authorization header out altogether, so a missing key and a wrong key
  // are different requests.
  httplib::Result post(const Items& items, const std::string& key = "") {
    httplib::Headers headers;
    if (!key.empty()) headers.emplace("Authorization", "Bearer " + key);
    return client().Post("/v1/audio/transcriptions", headers, items);
  }
  EngineConfig engine(const std::string& key = "") {
    EngineConfig e;
    // The port is known only once the server runs. The URL stops at /v1 because the client under
    // test adds the rest of the route.
    e.base_url = "http://127.0.0.1:" + std::to_string(platform().port()) + "/v1";
    e.api_key = key;
    e.model = "whisper-1";
    return e;
  }
};

TEST_F(PlatformEngine, KeyCheckFormsAndErrorShapes) {
  start({"--engine-key", "sk-local", "--transcript", "Olá do servidor"});
  const Items good = {file(kWav), text("model", "whisper-1"), text("response_format", "json")};
  struct Case {
    const char* what;
    Items items;
    std::string key;
    int status;
    std::string message;  // error.message; empty on success
  };
  // The two key cases send the good form, so only the key can cause their 401; the form cases send
  // the right key, so only the form can cause their 400.
  const Case cases[] = {
      {"no key", good, "", 401, "Incorrect API key provided."},
      {"wrong key", good, "sk-other", 401, "Incorrect API key provided."},
      {"no file", {text("model", "m")}, "sk-local", 400, "file: a file part is required"},
      {"not 16 kHz mono",
       {file(make_wav(44100, 2, 16, 100)), text("model", "m")},
       "sk-local",
       400,
       "file: expected a 16 kHz mono 16-bit WAV file"},
      {"no model", {file(kWav)}, "sk-local", 400, "model: required"},
      {"another response format",
       {file(kWav), text("model", "m"), text("response_format", "srt")},
       "sk-local",
       400,
       "response_format: only json is offered here"},
      {"right key", good, "sk-local", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = post(c.items, c.key);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    // The false turns off exceptions: a body that is not JSON becomes a discarded value and fails
    // the comparison below.
    const json body = json::parse(answer->body, nullptr, false);
    if (c.message.empty()) {
      EXPECT_EQ(body, json({{"text", "Olá do servidor"}}));
      EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(body["error"]["message"], c.message);
    }
  }
  const json log = request_log();
  // Refused requests are logged too: seven cases must leave seven entries, the two 401s included.
  ASSERT_EQ(log.size(), std::size(cases));
  EXPECT_EQ(log.back()["path"], "/v1/audio/transcriptions");
  EXPECT_EQ(log.back()["kind"], "engine_json");
}

TEST_F(PlatformEngine, StreamAnswerAndForcedFailures) {
  start({"--transcript", "um dois três"});
  auto streamed = post({file(kWav), text("model", "m"), text("stream", "true")});
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->status, 200);
  EXPECT_EQ(streamed->get_header_value("Content-Type"), "text/event-stream");
  // Compared byte for byte, key order and blank lines included. The transcript is split after its
  // spaces, so the three deltas joined give the full text of the done event.
  EXPECT_EQ(streamed->body,
            "data: {\"delta\":\"um \",\"type\":\"transcript.text.delta\"}\n\n"
            "data: {\"delta\":\"dois \",\"type\":\"transcript.text.delta\"}\n\n"
            "data: {\"delta\":\"três\",\"type\":\"transcript.text.delta\"}\n\n"
            "data: {\"text\":\"um dois três\",\"type\":\"transcript.text.done\"}\n\n"
            "data: [DONE]\n\n");

  // Two posts a round: the first uses up the count of 1, the second shows that normal service is
  // back before the next status is set.
  for (int status : {413, 429, 500}) {
    SCOPED_TRACE(status);
    ASSERT_EQ(control("/control/faults",
                      {{"fail_next", {{"status", status}, {"count", 1}, {"endpoint", "engine"}}}})
                  ->status,
              204);
    auto failed = post({file(kWav), text("model", "m")});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, status);
    EXPECT_EQ(json::parse(failed->body)["error"]["message"], "falha simulada");
    EXPECT_EQ(post({file(kWav), text("model", "m")})->status, 200) << "only the next one fails";
  }

  ASSERT_EQ(control("/control/faults", {{"stream_fault", {{"mode", "cut"}, {"after_deltas", 1}}}})
                ->status,
            204);
  auto cut = post({file(kWav), text("model", "m"), text("stream", "true")});
  ASSERT_TRUE(cut);
  // The cut still reaches httplib as a 200-style answer with a body; what shows it is the absence
  // of the done event and of [DONE] after the one delta allowed.
  EXPECT_EQ(cut->body, "data: {\"delta\":\"um \",\"type\":\"transcript.text.delta\"}\n\n");
  // This replaces the cut, and the post below asks for no stream, so it is the plain JSON answer
  // that gets broken.
  ASSERT_EQ(control("/control/faults", {{"stream_fault", {{"mode", "bad_json"}}}})->status, 204);
  auto bad = post({file(kWav), text("model", "m")});
  ASSERT_TRUE(bad);
  EXPECT_TRUE(json::parse(bad->body, nullptr, false).is_discarded()) << bad->body;
}

TEST_F(PlatformEngine, TheClientTypesTheFirstPieceWhileTheStreamIsHeld) {
  start({"--engine-key", "sk-local", "--transcript", "primeira segunda terceira",
         "--hold-after-deltas", "1"});
  TempDir dir;
  const auto wav = dir.path() / "sample.wav";
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the client opens it.
  std::ofstream(wav, std::ios::binary) << kWav;
  EngineConfig e = engine("sk-local");
  e.stream = true;

  // Guards pieces, which the callback fills while this thread counts them. The result needs no
  // lock because it is read only after join().
  std::mutex mutex;
  std::vector<std::string> pieces;
  // Starts as a failure, so that a result the worker never set cannot pass for a transcription.
  Result<std::string> result = fail("not run");
  std::thread worker([&] {
    result = cloud::transcribe_with_engine(e, wav, [&](std::string_view piece) {
      std::lock_guard lock(mutex);
      pieces.emplace_back(piece);
    });
  });
  const auto seen = [&] {
    std::lock_guard lock(mutex);
    return pieces.size();
  };
  ASSERT_TRUE(wait_until([&] { return seen() >= 1; })) << "the first piece never came";
  EXPECT_EQ(seen(), 1u) << "the rest is held by the server";
  // Must come before join(): the worker is still inside the client, waiting for the rest of the
  // stream, and would not end while the server holds it.
  ASSERT_EQ(control("/control/release", json::object())->status, 204);
  worker.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "primeira segunda terceira");
  EXPECT_EQ(pieces, (std::vector<std::string>{"primeira ", "segunda ", "terceira"}));
}

// With no --engine-key the server accepts a request without a key, and the client must then send
// no Authorization header rather than an empty bearer. The expected text is the server's default,
// as no --transcript is given.
TEST_F(PlatformEngine, WithoutAConfiguredKeyNoneIsNeeded) {
  start();
  TempDir dir;
  const auto wav = dir.path() / "sample.wav";
  std::ofstream(wav, std::ios::binary) << kWav;
  auto result = cloud::transcribe_with_engine(engine(), wav, nullptr);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "Olá, este é um teste do Mirvo.");
  const json log = request_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0]["headers"].contains("Authorization"));
}

}  // namespace
}  // namespace mirvo::testing
