// The event-stream reader, fed by a real server on loopback.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "cloud/sse.h"
#include "test_support.h"

namespace mirvo::cloud {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

AppCommand ready(const std::string& text) { return cmd::TranscriptReady{text}; }
const AppCommand kFinished = cmd::TranscriptionFinished{};
const AppCommand kTranscribing = cmd::Transcribing{};

// Two seconds for each limit, so a reader that hangs fails its test quickly. Tests about waiting
// lower body_wait further.
HttpLimits quick_limits() {
  HttpLimits limits;
  limits.connect = 2000ms;
  limits.head = 2000ms;
  limits.body_wait = 2000ms;
  return limits;
}

// One server that answers every POST with the body the current case sets.
class StreamServer {
 public:
  StreamServer() {
    server_.http().Post("/stream", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(body_, "text/event-stream");
    });
    server_.start();
  }
  // The handler's state outlives the server's threads.
  ~StreamServer() { server_.stop(); }

  // What one run of the reader leaves behind: how it ended, and the commands it sent on the way.
  // Both matter, as a failed stream may already have delivered text.
  struct Outcome {
    TranscriptionResult<void> result;
    std::vector<AppCommand> commands;
  };

  // Sets the body, fetches it through a real request and runs the reader to its end, then collects
  // what it sent. The channel and the client are new for each call, so commands from one case
  // cannot leak into the next.
  Outcome read(const std::string& body) {
    {
      // The lock must be released before the request goes out: the handler takes the same mutex,
      // and holding it here would stall the answer until the head limit ran out.
      std::lock_guard lock(mutex_);
      body_ = body;
    }
    Channel channel = make_channel();
    auto client = HttpClient::create(quick_limits());
    EXPECT_TRUE(client.has_value());
    auto response = client->post(HttpRequest{server_.url("/stream"), {}, JsonBody{"{}"}});
    EXPECT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status(), 200);
    auto result = read_sse_response(channel.sender, std::move(*response));
    return {result, testing::drain(channel.receiver)};
  }

 private:
  LoopbackServer server_;
  std::mutex mutex_;
  std::string body_;
};

struct GrammarCase {
  const char* name;
  std::string body;
  std::vector<AppCommand> commands;
  // An empty string is not the same as none: it expects a failure whose text is empty.
  std::optional<std::string> error;  // none: the stream succeeds
};

// Each row feeds a whole stream to the reader and lists the commands and the ending it must give.
// Most rows close with a good done block, so a block that should be ignored is shown both to send
// nothing and to leave the reader able to go on.
TEST(EventStream, GrammarTable) {
  const std::string done = "event: done\ndata: {}\n\n";
  // Fields gather until a blank line ends the block. In the joined row the two data lines become
  // {"text":, a line feed, then "junto"}, which is valid JSON only once joined. A block without
  // data does nothing, even when it is named done, so that stream then ends too early. End of
  // input also closes a block, which is why an unfinished final done still counts.
  const std::vector<GrammarCase> cases = {
      {"word then done",
       "event: delta\ndata: {\"text\":\"olá\"}\n\n" + done,
       {ready("olá"), kFinished},
       std::nullopt},
      {"CRLF line ends",
       "event: delta\r\ndata: {\"text\":\"olá\"}\r\n\r\nevent: done\r\ndata: {}\r\n\r\n",
       {ready("olá"), kFinished},
       std::nullopt},
      {"carriage returns piled up before the line feed",
       "event: delta\r\r\ndata: {\"text\":\"a\"}\r\r\n\r\n" + done,
       {ready("a"), kFinished},
       std::nullopt},
      {"no space and several spaces after data:",
       "event: delta\ndata:{\"text\":\"a\"}\n\nevent: delta\ndata:    {\"text\":\"b\"}\n\n" + done,
       {ready("a"), ready("b"), kFinished},
       std::nullopt},
      {"two data lines joined by a line feed",
       "event: delta\ndata: {\"text\":\ndata: \"junto\"}\n\n" + done,
       {ready("junto"), kFinished},
       std::nullopt},
      {"comment-only block", ": keep-alive\n\n" + done, {kFinished}, std::nullopt},
      {"data without an event line is a message",
       "data: {\"text\":\"nada\"}\n\n" + done,
       {kFinished},
       std::nullopt},
      {"capitalised field name is no event line",
       "Event: delta\ndata: {\"text\":\"nada\"}\n\n" + done,
       {kFinished},
       std::nullopt},
      {"space before the colon is no field",
       "event : delta\ndata: {\"text\":\"x\"}\n\n" + done,
       {kFinished},
       std::nullopt},
      {"event name trimmed, later event line wins",
       "event: done\nevent:  delta  \ndata: {\"text\":\"a\"}\n\n" + done,
       {ready("a"), kFinished},
       std::nullopt},
      {"done without data is ignored", "event: done\n\n", {}, "stream ended before done event"},
      {"done with empty data is ignored",
       "event: done\ndata:\n\n",
       {},
       "stream ended before done event"},
      {"final done without a blank line",
       "event: delta\ndata: {\"text\":\"a\"}\n\nevent: done\ndata: {}",
       {ready("a"), kFinished},
       std::nullopt},
      {"final done ending in one line feed", "event: done\ndata: {}\n", {kFinished}, std::nullopt},
      {"done data is not parsed", "event: done\ndata: [DONE]\n\n", {kFinished}, std::nullopt},
      {"delta with empty, null and absent text",
       "event: delta\ndata: {\"text\":\"\"}\n\nevent: delta\ndata: {\"text\":null}\n\n"
       "event: delta\ndata: {\"other\":1}\n\n" +
           done,
       {kFinished},
       std::nullopt},
      {"delta text kept exactly, spaces included",
       "event: delta\ndata: {\"text\":\" a b \"}  \n\n" + done,
       {ready(" a b "), kFinished},
       std::nullopt},
      {"transcription signal",
       "event: transcription\ndata: {\"text\":\"ignored\"}\n\n" + done,
       {kTranscribing, kFinished},
       std::nullopt},
      {"whitespace-only line ends a block",
       "event: delta\ndata: {\"text\":\"a\"}\n \t\r\n" + done,
       {ready("a"), kFinished},
       std::nullopt},
      {"error with empty object", "event: error\ndata: {}\n\n", {}, "Erro ao transcrever"},
      {"error with a text",
       "event: error\ndata: {\"error\":\"Cota excedida\"}\n\n",
       {},
       "Cota excedida"},
      {"error with an empty text", "event: error\ndata: {\"error\":\"\"}\n\n", {}, std::string()},
      {"text already sent stays sent",
       "event: delta\ndata: {\"text\":\"a\"}\n\nevent: error\ndata: {}\n\n",
       {ready("a")},
       "Erro ao transcrever"},
      {"stream ends before done",
       "event: delta\ndata: {\"text\":\"a\"}\n\n",
       {ready("a")},
       "stream ended before done event"},
      {"empty stream", "", {}, "stream ended before done event"},
      {"invalid UTF-8",
       "event: delta\ndata: {\"text\":\"a\"}\n\nevent: delta\ndata: {\"text\":\"\xff\"}\n\n",
       {ready("a")},
       "stream did not contain valid UTF-8"},
      {"nothing after done is handled",
       done + "event: delta\ndata: {\"text\":\"tarde\"}\n\n",
       {kFinished},
       std::nullopt},
  };
  // One server serves all rows; read() swaps its body before each request.
  StreamServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Commands are compared for failing rows too, since text sent before an error must neither be
    // lost nor repeated.
    auto outcome = server.read(c.body);
    EXPECT_EQ(outcome.commands, c.commands);
    if (!c.error) {
      EXPECT_TRUE(outcome.result.has_value()) << outcome.result.error().text();
    } else {
      ASSERT_FALSE(outcome.result.has_value());
      EXPECT_EQ(outcome.result.error(), TranscriptionError::message(*c.error));
    }
  }
}

TEST(EventStream, PayloadThatDoesNotParseFailsWithTheParserTextNamingThePlace) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"event: delta\ndata: {\"text\": 5}\n\n",
       "invalid type: integer `5`, expected a string at line 1 column"},
      {"event: delta\ndata: not json\n\n", "parse error at line 1, column 2"},
      {"event: transcription\ndata: []\n\n",
       "invalid type: sequence, expected an object at line 1 column 1"},
      {"event: error\ndata: {\"error\": true}\n\n",
       "invalid type: boolean `true`, expected a string"},
      {"event: delta\ndata: {\ndata: \"text\": [1]}\n\n", "expected a string at line 2 column"},
  };
  for (const auto& [block, expected] : cases) {
    SCOPED_TRACE(block);
    auto parsed = parse_sse_block(block);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find(expected), std::string::npos) << parsed.error();
  }
}

// The server holds the rest of the stream back until the test has seen the first piece
// arrive as a command: pieces must travel per block, not at the end of the stream.
TEST(EventStream, EachBlockIsForwardedAsSoonAsItIsComplete) {
  testing::Gate first_piece_seen;  // made before the server, so it outlives the server's threads
  LoopbackServer server;
  server.http().Post("/stream", [&](const httplib::Request&, httplib::Response& res) {
    // The content provider is called repeatedly, after this handler has returned, so its call
    // counter lives on the heap and is owned by the provider's copy of the pointer.
    auto sent = std::make_shared<int>(0);
    res.set_chunked_content_provider(
        "text/event-stream", [&, sent](std::size_t, httplib::DataSink& sink) {
          if ((*sent)++ == 0) {
            const std::string first = "event: delta\ndata: {\"text\":\"primeiro\"}\n\n";
            return sink.write(first.data(), first.size());
          }
          // The wait has an end, so a reader that never delivers the first piece cannot hang the
          // server for good. It is longer than the test's own 5 s wait, so the rest cannot slip
          // out while the test is still waiting.
          first_piece_seen.wait(10s);
          const std::string rest =
              "event: delta\ndata: {\"text\":\" segundo\"}\n\nevent: done\ndata: {}\n\n";
          sink.write(rest.data(), rest.size());
          sink.done();
          return true;
        });
  });
  server.start();

  Channel channel = make_channel();
  // Starts as a failure, so a request that never gets a response cannot pass for a successful
  // read.
  TranscriptionResult<void> result = failed(TranscriptionError::message("not run"));
  // Reading blocks until the stream is done, and the server finishes the stream only once the gate
  // opens, so the reader needs its own thread while the test thread watches the channel.
  std::thread reader([&] {
    auto client = HttpClient::create(quick_limits());
    auto response = client->post(HttpRequest{server.url("/stream"), {}, JsonBody{"{}"}});
    if (response) result = read_sse_response(channel.sender, std::move(*response));
  });
  auto first = channel.receiver.recv_for(5s);
  // The gate is opened and the thread joined before any ASSERT. A failing ASSERT returns from the
  // test at once, and destroying a thread that is still joinable ends the whole program. The join
  // also makes it correct to read result here without a lock.
  first_piece_seen.open();
  reader.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, ready("primeiro"));
  EXPECT_TRUE(result.has_value());
  // The first command was already taken off the channel, so only the second text and the finish
  // are left.
  EXPECT_EQ(testing::drain(channel.receiver),
            (std::vector<AppCommand>{ready(" segundo"), kFinished}));
}

// After "done" the reader must stop: the server keeps the connection open and silent for far
// longer than the body-data limit, which would fail a reader that waited for more.
TEST(EventStream, ReturnsAtDoneWithoutWaitingForTheRestOfTheStream) {
  LoopbackServer server;
  server.http().Post("/stream", [&](const httplib::Request&, httplib::Response& res) {
    testing::stream_pieces(
        res, server, {"event: done\ndata: {}\n\n", "event: delta\ndata: {\"text\":\"x\"}\n\n"}, 5s);
  });
  server.start();
  HttpLimits limits = quick_limits();
  // The limit is 1 s against a 5 s gap after done. A reader that asked for more data would fail
  // with a time-out, so success shows that it stopped at done.
  limits.body_wait = 1s;
  auto client = HttpClient::create(limits);
  auto response = client->post(HttpRequest{server.url("/stream"), {}, JsonBody{"{}"}});
  ASSERT_TRUE(response.has_value());
  Channel channel = make_channel();
  auto result = read_sse_response(channel.sender, std::move(*response));
  EXPECT_TRUE(result.has_value());
  // The delta that follows done must not turn up as a command.
  EXPECT_EQ(testing::drain(channel.receiver), std::vector<AppCommand>{kFinished});
}

TEST(EventStream, SilenceLongerThanTheBodyLimitFailsAsATimeOut) {
  LoopbackServer server;
  server.http().Post("/stream", [&](const httplib::Request&, httplib::Response& res) {
    testing::stream_pieces(
        res, server, {"event: delta\ndata: {\"text\":\"a\"}\n\n", "event: done\ndata: {}\n\n"}, 3s);
  });
  server.start();
  HttpLimits limits = quick_limits();
  // 300 ms against a 3 s gap: the first block arrives in time and the wait for the second one runs
  // out.
  limits.body_wait = 300ms;
  auto client = HttpClient::create(limits);
  auto response = client->post(HttpRequest{server.url("/stream"), {}, JsonBody{"{}"}});
  ASSERT_TRUE(response.has_value());
  Channel channel = make_channel();
  auto result = read_sse_response(channel.sender, std::move(*response));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), TranscriptionError::Kind::Message);
  EXPECT_NE(result.error().text().find("timed out"), std::string::npos) << result.error().text();
  // The time-out does not take back text that was already forwarded, and no finish command is
  // sent.
  EXPECT_EQ(testing::drain(channel.receiver), std::vector<AppCommand>{ready("a")});
}

// Pauses shorter than the limit, adding up to much more than it, are fine: the limit is per
// wait, not for the whole body.
TEST(EventStream, SlowButSteadyStreamIsNotCutOff) {
  LoopbackServer server;
  server.http().Post("/stream", [&](const httplib::Request&, httplib::Response& res) {
    std::vector<std::string> pieces;
    // Six texts and one done make seven pieces with six pauses between them, about 900 ms in all.
    // Each pause of 150 ms stays under the 400 ms limit, while their sum is more than twice that
    // limit.
    for (int i = 0; i < 6; ++i)
      pieces.push_back("event: delta\ndata: {\"text\":\"" + std::to_string(i) + "\"}\n\n");
    pieces.push_back("event: done\ndata: {}\n\n");
    testing::stream_pieces(res, server, pieces, 150ms);
  });
  server.start();
  HttpLimits limits = quick_limits();
  limits.body_wait = 400ms;
  auto client = HttpClient::create(limits);
  auto response = client->post(HttpRequest{server.url("/stream"), {}, JsonBody{"{}"}});
  ASSERT_TRUE(response.has_value());
  Channel channel = make_channel();
  auto result = read_sse_response(channel.sender, std::move(*response));
  EXPECT_TRUE(result.has_value()) << result.error().text();
  // Six texts and the finish command, so no block was dropped along the way.
  EXPECT_EQ(testing::drain(channel.receiver).size(), 7u);
}

}  // namespace
}  // namespace mirvo::cloud
