// The user's own engine: an OpenAI-compatible "/audio/transcriptions" route on a loopback
// server, answered with JSON or an event stream.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "cloud/engine_client.h"
#include "cloud/transcription.h"
#include "core/failed_dictations.h"
#include "core/log.h"
#include "support/child_process.h"
#include "test_support.h"

namespace mirvo::cloud {
namespace {

using namespace std::chrono_literals;
using testing::FormItem;
using testing::LoopbackServer;
using testing::TempDir;

// Runs the engine transcription code against a scripted loopback server and checks the requests it
// sends, the commands it emits and the errors it reports. EngineStub records each request and
// hands it to the answer function set by the test; EngineRun adds a two-second recording and
// collects a run's commands. Later tests go through the worker, a recording long enough to be cut
// into chunks, and the command line program as a child process. Answers run on the server's
// threads, so the stub guards its state with a mutex, and streamed answers keep their own state in
// shared pointers.
struct EngineRequest {
  std::vector<FormItem> form;
  std::string authorization;
  // Kept apart from the value because get_header_value returns an empty string for a missing
  // header, which would look the same as an empty one.
  bool has_authorization = false;
  std::string field(const std::string& name) const {
    const FormItem* item = testing::find_item(form, name);
    // A field that was not sent reads differently from one that was sent empty.
    return item ? item->content : std::string("<absent>");
  }
};

// The route, with answers scripted by the test.
class EngineStub {
 public:
  using Answer = std::function<void(const EngineRequest&, std::size_t index, httplib::Response&)>;

  // The route is registered before the server starts, so no request can arrive without a handler.
  // The handler captures this, so the stub must stay at one address while the server runs.
  EngineStub() {
    server.http().Post("/v1/audio/transcriptions",
                       [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
                         EngineRequest request;
                         // With a content reader the body is not read in advance, so the form has
                         // to be read here before the request can be recorded.
                         request.form = testing::read_form(reader);
                         request.has_authorization = req.has_header("Authorization");
                         request.authorization = req.get_header_value("Authorization");
                         std::size_t index = 0;
                         Answer answer;
                         {
                           // One lock covers the index, the record and the copy of the answer, so
                           // parallel requests get different indexes. The answer is called after
                           // the lock is released, so a slow one does not block requests() or
                           // answer_with().
                           std::lock_guard lock(mutex_);
                           // The number of requests recorded before this one, so the first gets 0.
                           index = requests_.size();
                           requests_.push_back(request);
                           answer = answer_;
                         }
                         // A test must call answer_with before its first request, because calling
                         // an empty std::function throws.
                         answer(request, index, res);
                       });
    server.start();
  }
  // Members are destroyed in reverse order, so the mutex, the answer and the requests go before
  // the server. Without this stop a handler could still be using them.
  ~EngineStub() { server.stop(); }

  void answer_with(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  // Returns a copy made under the lock, so a test can go through it while the server is still
  // running.
  std::vector<EngineRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  EngineConfig engine(const std::string& key = "sk-test-1") const {
    EngineConfig e;
    e.base_url = server.url("/v1/");  // a slash at the end is not doubled
    e.api_key = key;
    e.model = "whisper-1";
    return e;
  }

  LoopbackServer server;

 private:
  std::mutex mutex_;
  Answer answer_;
  std::vector<EngineRequest> requests_;
};

// The text is pasted in without JSON escaping, here and in the two helpers below, so it must not
// contain quotes or backslashes.
std::string json_text(const std::string& text) { return R"({"text":")" + text + R"("})"; }

// The blank line at the end is what completes an event in an event stream.
std::string delta(const std::string& piece) {
  return R"(data: {"type":"transcript.text.delta","delta":")" + piece + "\"}\n\n";
}
// Carries the whole text, not the last piece, so a client that has already typed the deltas must
// not type this as well.
std::string done(const std::string& text) {
  return R"(data: {"type":"transcript.text.done","text":")" + text + "\"}\n\n";
}

class EngineRun : public ::testing::Test {
 protected:
  // At two seconds the recording goes out in a single request, which the tests below count on.
  void SetUp() override {
    recording_ = dir_.path() / "speech.wav";
    testing::write_wav(recording_, 16000, 1, testing::tone(16000, 2.0));
  }
  // Returns the commands in the order they were sent. The run's own result is handed back just
  // when the caller passes a place for it.
  std::vector<AppCommand> run(const EngineConfig& engine,
                              TranscriptionResult<void>* result = nullptr) {
    Channel channel = make_channel();
    auto outcome = run_engine_transcription(channel.sender, engine, recording_);
    if (result) *result = outcome;
    return testing::drain(channel.receiver);
  }
  TempDir dir_;
  std::filesystem::path recording_;
};

TEST_F(EngineRun, JsonAnswerIsTypedWholeAndTheFormCarriesEveryField) {
  EngineStub stub;
  stub.answer_with([](const EngineRequest&, std::size_t, httplib::Response& res) {
    res.set_content(json_text("olá mundo"), "application/json");
  });
  EngineConfig engine = stub.engine();
  engine.language = "pt";
  engine.prompt = "Mirvo";
  TranscriptionResult<void> result;
  const auto commands = run(engine, &result);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(commands,
            (std::vector<AppCommand>{cmd::Transcribing{}, cmd::TranscriptReady{"olá mundo"},
                                     cmd::TranscriptionFinished{}}));
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1u);
  const EngineRequest& r = requests[0];
  EXPECT_EQ(r.authorization, "Bearer sk-test-1");
  // The list has no "stream" entry: with streaming left off the field is omitted, not sent as
  // false.
  EXPECT_EQ(testing::names_of(r.form),
            (std::vector<std::string>{"file", "model", "language", "prompt", "response_format"}));
  const FormItem* file = testing::find_item(r.form, "file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->content_type, "audio/wav");
  EXPECT_FALSE(file->file_name.empty());
  EXPECT_EQ(file->content.substr(0, 4), "RIFF");
  EXPECT_EQ(r.field("model"), "whisper-1");
  EXPECT_EQ(r.field("language"), "pt");
  EXPECT_EQ(r.field("prompt"), "Mirvo");
  EXPECT_EQ(r.field("response_format"), "json");
  EXPECT_TRUE(std::filesystem::exists(recording_)) << "the worker, not the run, owns it";
}

TEST_F(EngineRun, WithoutAKeyNoAuthorizationIsSentAndUnsetFieldsAreLeftOut) {
  EngineStub stub;
  stub.answer_with([](const EngineRequest&, std::size_t, httplib::Response& res) {
    // The charset parameter shows that the content type is still taken for JSON when something
    // follows the media type.
    res.set_content(json_text("local"), "application/json; charset=utf-8");
  });
  TranscriptionResult<void> result;
  // An empty key means no key: the header has to be missing altogether, not sent with nothing
  // after "Bearer".
  run(stub.engine(""), &result);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].has_authorization);
  EXPECT_EQ(testing::names_of(requests[0].form),
            (std::vector<std::string>{"file", "model", "response_format"}));
}

TEST_F(EngineRun, StreamedPiecesArriveBeforeTheServerSendsTheRest) {
  EngineStub stub;
  // Shared with the content provider, which runs on a server thread and may outlast this
  // function's own use of the gate.
  auto first_seen = std::make_shared<testing::Gate>();
  stub.answer_with([&stub, first_seen](const EngineRequest&, std::size_t, httplib::Response& res) {
    auto step = std::make_shared<int>(0);
    // The server calls this provider again and again until it reports the end or returns false.
    // The first call sends "Olá ", and the second waits for the gate before sending the rest.
    res.set_chunked_content_provider(
        "text/event-stream", [first_seen, step](std::size_t, httplib::DataSink& sink) {
          std::string bytes;
          if (*step == 0) {
            bytes = delta("Olá ");
          } else {
            // Held until the client has handed the first piece on.
            if (!first_seen->wait(30s)) return false;
            bytes = delta("mundo") + done("Olá mundo") + "data: [DONE]\n\n";
          }
          ++*step;
          if (!sink.write(bytes.data(), bytes.size())) return false;
          // The step was raised just above, so 2 means that the second batch has been written and
          // the body can end.
          if (*step == 2) sink.done();
          return true;
        });
  });
  EngineConfig engine = stub.engine();
  engine.stream = true;
  Channel channel = make_channel();
  TranscriptionResult<void> result;
  // The run needs its own thread because it blocks on the held stream while this thread reads the
  // commands. The result is written there and read here only after join.
  std::thread worker([&, sender = std::move(channel.sender)]() mutable {
    result = run_engine_transcription(sender, engine, recording_);
  });
  std::vector<AppCommand> before_release;
  // Stops at the first piece of text. If the client kept text back until the end of the stream,
  // the wait would run out and the comparison below would fail instead of hanging.
  while (auto command = channel.receiver.recv_for(30s)) {
    before_release.push_back(*command);
    if (std::holds_alternative<cmd::TranscriptReady>(*command)) break;
  }
  // Has to come before join: the worker is waiting for the server, and the server for this gate.
  first_seen->open();
  worker.join();
  // The server had sent just the first piece when these were received, which proves that text is
  // passed on as it arrives.
  EXPECT_EQ(before_release,
            (std::vector<AppCommand>{cmd::Transcribing{}, cmd::TranscriptReady{"Olá "}}));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // Only "mundo" follows. The done event's "Olá mundo" is not typed on top of the pieces.
  EXPECT_EQ(testing::drain(channel.receiver),
            (std::vector<AppCommand>{cmd::TranscriptReady{"mundo"}, cmd::TranscriptionFinished{}}));
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(stub.requests()[0].field("stream"), "true");
}

TEST_F(EngineRun, AnswerFormsAndStreamFaults) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    std::vector<AppCommand> commands;
    std::optional<std::string> failure;  // none: success
  };
  // Text typed before a fault stays typed: the cut stream gives TranscriptReady "meio " and then
  // an error, with no TranscriptionFinished. Either a done event or [DONE] counts as a proper end,
  // and a stream that closes without one is a failure.
  const Case cases[] = {
      {"a done event alone types its text",
       "text/event-stream",
       done("só no fim") + "data: [DONE]\n\n",
       {cmd::Transcribing{}, cmd::TranscriptReady{"só no fim"}, cmd::TranscriptionFinished{}},
       std::nullopt},
      {"other events and comments mean nothing",
       "text/event-stream",
       ": keep-alive\n\n" + std::string(R"(data: {"type":"transcript.text.segment"})") + "\n\n" +
           delta("a") + done("a"),
       {cmd::Transcribing{}, cmd::TranscriptReady{"a"}, cmd::TranscriptionFinished{}},
       std::nullopt},
      {"[DONE] ends a stream without a done event",
       "text/event-stream",
       delta("a") + "data: [DONE]\n\n",
       {cmd::Transcribing{}, cmd::TranscriptReady{"a"}, cmd::TranscriptionFinished{}},
       std::nullopt},
      {"a stream cut before done",
       "text/event-stream",
       delta("meio "),
       {cmd::Transcribing{}, cmd::TranscriptReady{"meio "}},
       "stream ended before done event"},
      {"a stream event that is not JSON",
       "text/event-stream",
       delta("a") + "data: {\"type\": \"transcript.text.delta\", \"delta\": \n\n",
       {cmd::Transcribing{}, cmd::TranscriptReady{"a"}},
       "error decoding stream event: invalid JSON"},
      {"an error event in the stream",
       "text/event-stream",
       R"(data: {"type":"error","error":{"message":"model overloaded"}})" + std::string("\n\n"),
       {cmd::Transcribing{}},
       "model overloaded"},
      {"a JSON answer that is not JSON",
       "application/json",
       R"({"text": "olá)",
       {cmd::Transcribing{}},
       "error decoding response body: invalid JSON"},
      {"a JSON answer without text",
       "application/json",
       R"({"segments": []})",
       {cmd::Transcribing{}},
       "error decoding response body: missing field `text`"},
      {"a blank JSON answer is no speech",
       "application/json",
       json_text("  "),
       {cmd::Transcribing{}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineStub stub;
    // Capturing c by reference works because the stub is destroyed at the end of each pass, before
    // the case it refers to.
    stub.answer_with([&c](const EngineRequest&, std::size_t, httplib::Response& res) {
      res.set_content(c.body, c.content_type);
    });
    EngineConfig engine = stub.engine();
    // Streaming is requested in the JSON cases too, so it is the content type of the answer, not
    // the request, that decides how the body is read.
    engine.stream = true;
    TranscriptionResult<void> result;
    EXPECT_EQ(run(engine, &result), c.commands);
    // Three outcomes: no value means success, an empty text means the no-speech error, which is
    // checked by its kind, and other text is the exact message for the user.
    if (!c.failure) {
      EXPECT_TRUE(result.has_value()) << result.error().text();
    } else if (c.failure->empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), TranscriptionError::Kind::NoSpeech);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().user_message(), *c.failure);
    }
  }
}

TEST_F(EngineRun, EachErrorStatusHasItsMessage) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // 401, 403, 413 and 429 have fixed texts that win over a message from the server. 400 and 500
  // show the server's own words, whether error is an object with a message or a plain string. A
  // body that is not JSON, as with 503, falls back to the status line.
  const Case cases[] = {
      {401, R"({"error":{"message":"Incorrect API key"}})",
       "Chave de API recusada pelo servidor de transcrição."},
      {403, "", "Chave de API recusada pelo servidor de transcrição."},
      {413, R"({"error":{"message":"too big"}})",
       "Áudio grande demais para o servidor de transcrição."},
      {429, R"({"error":{"message":"slow down"}})",
       "Limite de uso do servidor de transcrição atingido. Tente novamente em instantes."},
      {400, R"({"error":{"message":"model 'x' not found","type":"invalid_request_error"}})",
       "model 'x' not found"},
      {500, R"({"error":"engine crashed"})", "engine crashed"},
      {503, "<html>down</html>", "transcription failed with status 503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EngineStub stub;
    stub.answer_with([&c](const EngineRequest&, std::size_t, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    // The same texts through the blocking call the settings dialog uses.
    auto text = transcribe_with_engine(stub.engine(), recording_, nullptr);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), c.message);
    TranscriptionResult<void> result;
    // This sends a second request to the same stub, which gives the same answer because the
    // handler ignores the index.
    run(stub.engine(), &result);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().user_message(), c.message);
  }
}

TEST_F(EngineRun, ConnectionRefusedIsTheClientsText) {
  std::string url;
  {
    // The server is started to get a real port and destroyed at the end of the block, so nothing
    // listens there when the client connects. The URL is copied out first.
    LoopbackServer gone;
    gone.start();
    url = gone.url("/v1");
  }
  EngineConfig engine;
  engine.base_url = url;
  engine.model = "m";
  auto text = transcribe_with_engine(engine, recording_, nullptr);
  ASSERT_FALSE(text.has_value());
  // Leaves out the first letter so that both "Connect" and "connect" match.
  EXPECT_NE(text.error().find("onnect"), std::string::npos) << text.error();
}

TEST_F(EngineRun, AStreamThatFallsSilentTimesOutAsThePlatformsDoes) {
  EngineStub stub;
  auto end_of_test = std::make_shared<testing::Gate>();
  stub.answer_with([end_of_test](const EngineRequest&, std::size_t, httplib::Response& res) {
    // Belongs to one answer: the first call sends a piece, and the second finds the flag set and
    // goes silent with the connection still open.
    auto sent = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream", [end_of_test, sent](std::size_t, httplib::DataSink& sink) {
          if (*sent) {
            end_of_test->wait(60s);  // silent until the test is over, then gone
            return false;
          }
          *sent = true;
          const std::string first = delta("só ");
          return sink.write(first.data(), first.size());
        });
  });
  EngineConfig engine = stub.engine();
  engine.stream = true;
  TranscriptionOptions options;
  // A short limit keeps the test quick, and it is the number that appears in the expected message.
  options.limits.body_wait = 300ms;
  Channel channel = make_channel();
  auto result = run_engine_transcription(channel.sender, engine, recording_, options);
  // Releases the provider before the stub is stopped. Otherwise its server thread could stay in
  // the wait for up to 60 s.
  end_of_test->open();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().user_message(),
            "Operation timed out after 300 milliseconds without receiving data");
  // The piece that came before the silence was already handed on and is not taken back.
  EXPECT_EQ(testing::drain(channel.receiver),
            (std::vector<AppCommand>{cmd::Transcribing{}, cmd::TranscriptReady{"só "}}));
}

TEST(EngineWorker, AFailureKeepsTheRecordingAndNoLogLineHoldsTheKey) {
  const std::string key = "sk-very-secret-key-123";
  EngineStub stub;
  // A provider that repeats the key it was sent in its error.
  stub.answer_with([key](const EngineRequest&, std::size_t, httplib::Response& res) {
    res.status = 400;
    res.set_content(R"({"error":{"message":"bad key )" + key + R"( for model"}})",
                    "application/json");
  });
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  // The sink refers to locals of this test and may be called from other threads, hence the mutex.
  set_log_sink([&](const std::string& line) {
    std::lock_guard lock(lines_mutex);
    lines.push_back(line);
  });
  TempDir dir;
  const auto recording = dir.path() / "mirvo-recording-1-1700000000000000000.wav";
  testing::write_wav(recording, 16000, 1, testing::tone(16000, 2.0));
  TranscriptionOptions options;
  // The test does not create this directory, so keeping the recording has to work when it is not
  // there yet.
  options.keep_failed_in = dir.path() / "failed";
  Channel channel = make_channel();
  // The worker's outcome is read from the channel, where a failure must be the last command.
  transcription_worker(std::move(channel.sender), stub.engine(key), recording, options);
  const auto commands = testing::drain(channel.receiver);
  // Removes the sink before the lines are read without the lock, and before the locals it refers
  // to go out of scope.
  set_log_sink(nullptr);

  ASSERT_FALSE(commands.empty());
  const auto* failure = std::get_if<cmd::TranscriptionFailed>(&commands.back());
  ASSERT_NE(failure, nullptr);
  // Just the key is replaced: "bad key sk-very-secret-key-123 for model" keeps the words on both
  // sides.
  EXPECT_EQ(failure->message, "bad key *** for model");
  EXPECT_EQ(FailedDictations(*options.keep_failed_in).list().size(), 1u)
      << "kept for a retry like any failed dictation";
  for (const auto& line : lines) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

// 610 s of tone: three overlapping chunks (0-300 s, 297-600 s, 597-610 s), each ending in its
// own pitch, so the n-th request tells which chunk it carried.
TEST(EngineChunks, ALongRecordingIsSentChunkByChunkInOrderAndMergedAtTheSeams) {
  TempDir dir;
  const auto recording = dir.path() / "long.wav";
  std::vector<std::int16_t> samples;
  for (const auto& [seconds, pitch] : {std::pair{300.0, 440}, {300.0, 880}, {10.0, 1320}}) {
    const auto part = testing::tone(16000, seconds, 0.3, pitch);
    samples.insert(samples.end(), part.begin(), part.end());
  }
  testing::write_wav(recording, 16000, 1, samples);

  // Counts the sign changes in the last second and halves them: about 880 for a 440 Hz tone. It
  // needs at least a second of sound, or count - rate would wrap round; the shortest chunk,
  // 597-610 s, has 13 s.
  const auto ending_pitch = [](const std::string& wav) {
    const auto data = wav.find("data");
    std::uint32_t rate = 0;
    std::memcpy(&rate, wav.data() + 24, sizeof rate);
    const std::size_t count = (wav.size() - data - 8) / 2;
    std::vector<std::int16_t> last(rate);
    std::memcpy(last.data(), wav.data() + data + 8 + (count - rate) * 2, rate * 2);
    int crossings = 0;
    for (std::size_t i = 1; i < last.size(); ++i) crossings += (last[i - 1] < 0) != (last[i] < 0);
    return crossings / 2.0;
  };

  EngineStub stub;
  // Each chunk repeats the last three words of the one before (the seam's overlap).
  const std::string texts[] = {"um dois três quatro cinco", "três quatro cinco seis sete oito",
                               "seis sete oito nove"};
  // A copy: this array is gone before the server's threads are joined.
  stub.answer_with([texts](const EngineRequest&, std::size_t index, httplib::Response& res) {
    // The modulo keeps the index inside the array if more than three requests arrive, so the count
    // check below reports that instead.
    res.set_content(json_text(texts[index % 3]), "application/json");
  });
  EngineConfig engine = stub.engine();
  engine.stream = true;  // chunks are still asked for whole: they are merged before typing
  Channel channel = make_channel();
  auto result = run_engine_transcription(channel.sender, engine, recording);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // The merge drops the repeated words at each seam. After "um dois três quatro cinco" the second
  // text adds "seis sete oito", and the third adds just "nove". The result is typed in one piece.
  EXPECT_EQ(testing::drain(channel.receiver),
            (std::vector<AppCommand>{
                cmd::Transcribing{},
                cmd::TranscriptReady{"um dois três quatro cinco seis sete oito nove"},
                cmd::TranscriptionFinished{}}));
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 3u);
  const double pitches[] = {440.0, 880.0, 1320.0};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const FormItem* file = testing::find_item(requests[i].form, "file");
    ASSERT_NE(file, nullptr);
    EXPECT_NEAR(ending_pitch(file->content), pitches[i], 5.0) << "request " << i + 1;
    // Streaming is on in the engine's settings, yet a chunk request must not carry the field.
    EXPECT_EQ(requests[i].field("stream"), "<absent>");
  }
  // The original recording must still be there as well, since the listing has to match exactly.
  EXPECT_EQ(dir.entries(), std::vector<std::filesystem::path>{recording}) << "chunk files gone";
}

}  // namespace
}  // namespace mirvo::cloud

namespace mirvo::cloud {
namespace {

// `mirvo transcribe` with the configured engine, and with the one-run options over it.
TEST(EngineCli, TheConfiguredEngineAndTheOneRunOverride) {
  // Two separate servers, so the requests each one has recorded tell which engine a run used.
  EngineStub configured;
  configured.answer_with([](const EngineRequest&, std::size_t, httplib::Response& res) {
    res.set_content(json_text("do arquivo"), "application/json");
  });
  EngineStub override_stub;
  override_stub.answer_with([](const EngineRequest&, std::size_t, httplib::Response& res) {
    res.set_content(delta("da ") + delta("linha") + done("da linha"), "text/event-stream");
  });
  TempDir work;
  // Passed to the child as TMPDIR, which keeps its temporary files inside this test's directory.
  const auto tmp = work.path() / "tmp";
  std::filesystem::create_directories(tmp);
  const auto input = work.path() / "ditado.wav";
  testing::write_wav(input, 16000, 1, testing::tone(16000, 1.0));
  const auto config_file = work.path() / "config.json";
  AppConfig config = AppConfig::defaults();
  config.engine = configured.engine("sk-file-key");
  // Turned on although this stub answers with plain JSON, so that the second run can show the
  // setting being inherited.
  config.engine->stream = true;
  ASSERT_TRUE(config.save(config_file).has_value());
  const auto key_file = work.path() / "key";
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // child reads it. The newline must not end up in the key, as the header check below shows.
  std::ofstream(key_file) << "sk-from-file\n";

  // Runs the program once with the given options after the common ones, and returns its exit
  // status, output and error text.
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv = {MIRVO_CLI_PATH, "transcribe", input.string(), "--config",
                                     config_file.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    mirvo::testing::ChildProcess child(argv,
                                       mirvo::testing::Environment{{{"TMPDIR", tmp.string()}}, {}});
    // A child that gives no status within 60 s counts as -1, which fails the checks for 0.
    const int status = child.wait(std::chrono::seconds(60)).value_or(-1);
    return std::tuple{status, child.out(), child.err()};
  };

  {
    auto [status, out, err] = run({});
    EXPECT_EQ(status, 0) << err;
    // Without --events the output is just the text and a newline.
    EXPECT_EQ(out, "do arquivo\n");
    ASSERT_EQ(configured.requests().size(), 1u);
    EXPECT_EQ(configured.requests()[0].authorization, "Bearer sk-file-key");
    EXPECT_EQ(err.find("sk-file-key"), std::string::npos);
  }
  {
    // With --events each command is printed as one JSON line. The two pieces stay separate, and
    // the done event's "da linha" adds no line of its own.
    auto [status, out, err] = run({"--engine-url", override_stub.server.url("/v1"), "--model",
                                   "large-v3", "--api-key-file", key_file.string(), "--events"});
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(out,
              "{\"command\":\"Transcribing\"}\n"
              "{\"command\":\"TranscriptReady\",\"text\":\"da \"}\n"
              "{\"command\":\"TranscriptReady\",\"text\":\"linha\"}\n"
              "{\"command\":\"TranscriptionFinished\"}\n");
    const auto requests = override_stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    const EngineRequest& r = requests[0];
    EXPECT_EQ(r.authorization, "Bearer sk-from-file");
    EXPECT_EQ(r.field("model"), "large-v3");
    EXPECT_EQ(r.field("stream"), "true") << "the rest of the configured engine stays";
    // Still the one request from the first run, so the override did not contact the configured
    // engine as well.
    EXPECT_EQ(configured.requests().size(), 1u);
  }
  // Read back from disk after both runs, to compare what is stored with the settings saved at the
  // start.
  auto stored = AppConfig::load(config_file);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->engine, config.engine) << "the one-run options are never saved";
}

}  // namespace
}  // namespace mirvo::cloud
