// mirvo-platform's transcription endpoint: forms, answers, scripts, faults and the log.
#include <fstream>

#include "platform_test_support.h"
#include "test_wav.h"

namespace mirvo::testing {
namespace {

using Items = httplib::MultipartFormDataItems;

httplib::MultipartFormData text(const std::string& name, const std::string& value) {
  return {name, value, "", ""};
}
// The defaults are the only file name and content type the endpoint accepts; a case overrides one
// of them to see it refused.
httplib::MultipartFormData audio(const std::string& bytes,
                                 const std::string& filename = "mirvo.wav",
                                 const std::string& type = "audio/wav") {
  return {"audio", bytes, filename, type};
}

const std::string kWav = make_wav(16000, 1, 16, 16000);  // one second

// The order of the fields is part of the form: the same four parts with the first two swapped get
// 400. The duration of 1000 ms agrees with the one-second WAV.
Items single_upload() {
  return {text("chunked", "false"), text("chunk_count", "1"), text("audio_duration_ms", "1000"),
          audio(kWav)};
}
Items chunk_upload() { return {text("operation", "transcribe_chunk"), audio(kWav)}; }
// The third form: the merged text of a chunked recording goes back for editing, with its figures
// and no audio. Adding a file part or leaving out the latency makes the server refuse it.
Items edit_request(const std::string& merged) {
  return {text("operation", "edit_transcription"),
          text("transcription", merged),
          text("chunked", "true"),
          text("chunk_count", "3"),
          text("audio_duration_ms", "400000"),
          text("transcription_latency_ms", "1234")};
}

class PlatformTranscribe : public PlatformFixture {
 protected:
  // For tests that upload with a valid token. The arguments take effect before the sign-in, so a
  // forced failure or a token lifetime given here is already in force when the token is issued.
  void start_signed_in(const std::vector<std::string>& args = {}) {
    start(args);
    token_ = sign_in("s1").at("access_token").get<std::string>();
  }
  std::string token_;
};

TEST_F(PlatformTranscribe, AcceptsTheThreeFormsAndRejectsEveryMalformedOne) {
  start_signed_in({"--transcript", "Bom dia a todos"});
  struct Case {
    const char* what;
    Items items;
    int status;
  };
  // The first three are the accepted forms; the others differ from one of those in a single
  // respect, so a 200 in their place points to the one check that is gone. The stereo WAV, for
  // example, has 441 frames at 44100 Hz: a well-formed 10 ms file, refused for its format.
  const Case cases[] = {
      {"single upload", single_upload(), 200},
      {"chunk upload", chunk_upload(), 200},
      {"edit request", edit_request("texto unido"), 200},
      {"single, fields out of order",
       {text("chunk_count", "1"), text("chunked", "false"), text("audio_duration_ms", "1000"),
        audio(kWav)},
       400},
      {"single, chunked true",
       {text("chunked", "true"), text("chunk_count", "1"), text("audio_duration_ms", "1000"),
        audio(kWav)},
       400},
      {"single, duration not a number",
       {text("chunked", "false"), text("chunk_count", "1"), text("audio_duration_ms", "-5"),
        audio(kWav)},
       400},
      {"single, missing audio",
       {text("chunked", "false"), text("chunk_count", "1"), text("audio_duration_ms", "1000")},
       400},
      {"audio with another file name",
       {text("operation", "transcribe_chunk"), audio(kWav, "a.wav")},
       400},
      {"audio with another type",
       {text("operation", "transcribe_chunk"), audio(kWav, "mirvo.wav", "audio/x-wav")},
       400},
      {"audio at 44.1 kHz stereo",
       {text("operation", "transcribe_chunk"), audio(make_wav(44100, 2, 16, 441))},
       400},
      {"audio not a WAV", {text("operation", "transcribe_chunk"), audio("not a wav")}, 400},
      {"chunk with an extra field",
       {text("operation", "transcribe_chunk"), audio(kWav), text("chunked", "false")},
       400},
      {"edit without latency",
       {text("operation", "edit_transcription"), text("transcription", "x"),
        text("chunked", "true"), text("chunk_count", "3"), text("audio_duration_ms", "1")},
       400},
      {"edit with a file part",
       {text("operation", "edit_transcription"), text("transcription", "x"),
        text("chunked", "true"), text("chunk_count", "3"), text("audio_duration_ms", "1"),
        text("transcription_latency_ms", "1"), audio(kWav)},
       400},
      {"unknown operation", {text("operation", "translate"), audio(kWav)}, 400},
  };
  for (const auto& c : cases) {
    auto answer = upload(token_, c.items);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what << ": " << answer->body;
  }
}

TEST_F(PlatformTranscribe, StreamsTheTranscriptInSeveralDeltasAndAnswersChunksWithJson) {
  start_signed_in({"--transcript", "Bom dia a todos"});
  auto single = upload(token_, single_upload());
  ASSERT_TRUE(single);
  ASSERT_EQ(single->status, 200);
  EXPECT_EQ(single->get_header_value("Content-Type"), "text/event-stream");
  const auto events = parse_events(single->body);
  // The smallest stream that passes is the opening transcription event, two deltas and done: 4
  // events, of which 4 - 2 = 2 are deltas.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().name, "transcription");
  EXPECT_EQ(events.back().name, "done");
  EXPECT_GT(events.size() - 2, 1u) << "the text must come in several delta pieces";
  EXPECT_EQ(joined_deltas(events), "Bom dia a todos");

  auto chunk = upload(token_, chunk_upload());
  ASSERT_TRUE(chunk);
  ASSERT_EQ(chunk->status, 200);
  // The extra parentheses keep the commas inside the braces from being read as further macro
  // arguments.
  EXPECT_EQ(json::parse(chunk->body), (json{{"text", "Bom dia a todos"}}));

  // Without a script the edit pass gives the merged text back unchanged.
  auto edit = upload(token_, edit_request("um dois três"));
  ASSERT_TRUE(edit);
  ASSERT_EQ(edit->status, 200);
  EXPECT_EQ(joined_deltas(parse_events(edit->body)), "um dois três");
}

TEST_F(PlatformTranscribe, ScriptedTranscriptsAreUsedOnePerRequestThenTheFixedText) {
  // The leading :: is needed: inside mirvo::testing a plain testing:: would name this namespace
  // and not GoogleTest's.
  const std::string file = ::testing::TempDir() + "/mirvo-platform-transcripts.json";
  // The temporary stream closes here, so the script is complete before the server starts and reads
  // it.
  std::ofstream(file) << R"(["primeiro trecho", "segundo trecho"])";
  start_signed_in({"--transcripts-file", file, "--transcript", "fixo"});

  // Two scripted texts serve two requests, in file order. The control call below then queues one
  // more: the edit request takes it in place of echoing its merged text, and the single upload
  // after that finds the queue empty and gets the fixed "fixo".
  auto first = upload(token_, chunk_upload());
  auto second = upload(token_, chunk_upload());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(json::parse(first->body).at("text"), "primeiro trecho");
  EXPECT_EQ(json::parse(second->body).at("text"), "segundo trecho");

  auto set = control("/control/transcripts", {{"texts", {"texto final editado"}}});
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 204);
  auto edit = upload(token_, edit_request("primeiro trecho segundo trecho"));
  auto after = upload(token_, single_upload());
  ASSERT_TRUE(edit && after);
  EXPECT_EQ(joined_deltas(parse_events(edit->body)), "texto final editado");
  EXPECT_EQ(joined_deltas(parse_events(after->body)), "fixo");
}

TEST_F(PlatformTranscribe, BearerTokenMustBeKnownAndUnexpired) {
  start_signed_in();
  struct Case {
    const char* what;
    std::string token;
    int status;
  };
  const Case cases[] = {{"no token", "", 401}, {"unknown token", "forged", 401}};
  for (const auto& c : cases) {
    auto answer = upload(c.token, single_upload());
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
  }
  // Expires tokens already handed out: token_ was valid when issued and must now be refused like
  // an unknown one.
  auto expire = control("/control/faults", {{"expire_access_tokens", true}});
  ASSERT_TRUE(expire);
  ASSERT_EQ(expire->status, 204);
  auto expired = upload(token_, single_upload());
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 401);
}

TEST_F(PlatformTranscribe, ExpiredLifetimeGivesTokensTheAppMustRefresh) {
  // With a lifetime of 0 the sign-in itself still succeeds and returns a token, but that token has
  // already expired at its first use.
  start({"--token-lifetime", "0"});
  const json session = sign_in("s1");
  auto answer = upload(session.at("access_token"), single_upload());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
}

TEST_F(PlatformTranscribe, ForcedStatusesAnswerTheNextRequestsThenNormalService) {
  // Status and count, with no endpoint named. The sign-in that follows does not use up the
  // failure: it expects 200 twice, and the 402 is still there for the first upload.
  start_signed_in({"--fail-next", "402:1"});
  std::vector<int> statuses;
  const auto send = [&] {
    auto answer = upload(token_, chunk_upload());
    // A request without an answer is recorded as -1, so the list keeps one entry per send and the
    // order stays comparable.
    statuses.push_back(answer ? answer->status : -1);
  };
  send();
  send();
  auto set = control("/control/faults", {{"fail_next", {{"status", 401}, {"count", 2}}}});
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 204);
  send();
  send();
  send();
  // One 402 and then normal service; after the control call two 401s, and normal service again.
  EXPECT_EQ(statuses, (std::vector<int>{402, 200, 401, 401, 200}));
}

TEST_F(PlatformTranscribe, StreamFaultsBreakTheStreamAsChosen) {
  struct Case {
    const char* what;
    json fault;
    std::vector<std::string> names;  // the events received
    std::string error;               // of the "error" event
  };
  // after_deltas counts delta events only, not the transcription event that opens the stream: a
  // cut after 2 leaves three events and no done. The three words make three deltas, as the case
  // with the fault switched off shows.
  const Case cases[] = {
      {"cut before done",
       {{"mode", "cut"}, {"after_deltas", 2}},
       {"transcription", "delta", "delta"},
       ""},
      {"error event",
       {{"mode", "error"}, {"after_deltas", 1}, {"error", "Cota esgotada"}},
       {"transcription", "delta", "error"},
       "Cota esgotada"},
      {"fault switched off",
       {{"mode", "none"}},
       {"transcription", "delta", "delta", "delta", "done"},
       ""},
  };
  start_signed_in({"--transcript", "um dois três"});
  for (const auto& c : cases) {
    auto set = control("/control/faults", {{"stream_fault", c.fault}});
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, 204) << set->body;
    auto answer = upload(token_, single_upload());
    ASSERT_TRUE(answer) << c.what;
    // Faults strike once the answer has begun, so the status is still 200 and a client can learn
    // of the failure only from the events.
    ASSERT_EQ(answer->status, 200) << c.what;
    const auto events = parse_events(answer->body);
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name);
    EXPECT_EQ(names, c.names) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(events.back().data.at("error"), c.error) << c.what;
    }
  }

  // Here streams limits the fault to one answer. With after_deltas 0 the first upload ends right
  // after its opening event, while the second runs through to done without the fault being
  // cleared.
  auto once = control("/control/faults",
                      {{"stream_fault", {{"mode", "cut"}, {"after_deltas", 0}, {"streams", 1}}}});
  ASSERT_TRUE(once);
  auto cut = upload(token_, single_upload());
  auto whole = upload(token_, single_upload());
  ASSERT_TRUE(cut && whole);
  EXPECT_EQ(parse_events(cut->body).back().name, "transcription");
  EXPECT_EQ(parse_events(whole->body).back().name, "done");
}

TEST_F(PlatformTranscribe, SilentStreamStopsSendingWithoutClosing) {
  start_signed_in(
      {"--stream-fault", "silent", "--stream-fault-after", "1", "--silence-ms", "60000"});
  // Replaces the fixture's 10 seconds once the sign-in is done. One second is far below the 60000
  // ms of silence, so it is the client that gives up first.
  client().set_read_timeout(1, 0);
  auto answer = upload(token_, single_upload());
  EXPECT_FALSE(answer) << "the client must time out while the server keeps the stream open";
  // The server stops promptly even with a silent stream in progress.
  platform().process().terminate();
  // A zero wait allows no extra time once terminate() has returned, and the exit code must be 0,
  // that of an orderly stop.
  EXPECT_EQ(platform().process().wait(std::chrono::seconds(0)), 0);
}

TEST_F(PlatformTranscribe, RequestLogShowsWhatTheClientSent) {
  start_signed_in();
  // Empties the log so that nothing from the sign-in is counted. The single entry expected below
  // also shows that the /control requests themselves are not logged.
  auto clear = client().Delete("/control/requests");
  ASSERT_TRUE(clear);
  auto answer = upload(token_, single_upload());
  ASSERT_TRUE(answer);
  const json log = request_log();
  ASSERT_EQ(log.size(), 1u) << log.dump(2);
  const json& entry = log[0];
  EXPECT_EQ(entry.at("method"), "POST");
  EXPECT_EQ(entry.at("path"), "/api/transcribe");
  EXPECT_EQ(entry.at("status"), 200);
  EXPECT_EQ(entry.at("kind"), "single");
  EXPECT_EQ(entry.at("headers").at("Authorization"), "Bearer " + token_);
  const json& parts = entry.at("parts");
  // The parts are logged in the order they were sent, which lets a test check the field order the
  // endpoint insists on.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], (json{{"name", "chunked"}, {"value", "false"}}));
  EXPECT_EQ(parts[1], (json{{"name", "chunk_count"}, {"value", "1"}}));
  EXPECT_EQ(parts[2], (json{{"name", "audio_duration_ms"}, {"value", "1000"}}));
  EXPECT_EQ(parts[3].at("name"), "audio");
  EXPECT_EQ(parts[3].at("filename"), "mirvo.wav");
  EXPECT_EQ(parts[3].at("content_type"), "audio/wav");
  // The size covers the whole file, header included.
  EXPECT_EQ(parts[3].at("size"), kWav.size());
  EXPECT_EQ(parts[3].at("wav").at("is_16k_mono_16bit"), true);
  // Worked out from the WAV itself: 16000 frames at 16000 Hz are 1000 ms. It is separate from the
  // audio_duration_ms field, which only repeats what the client claimed.
  EXPECT_EQ(parts[3].at("wav").at("duration_ms"), 1000);
}

TEST_F(PlatformTranscribe, ControlEndpointRejectsUnknownSettings) {
  start();
  // One reason for refusal in each: an unknown setting, an unknown mode, a number that is no HTTP
  // status, a negative delay. No sign-in is needed, as the control routes take no token.
  const json bad[] = {
      {{"bogus", 1}},
      {{"stream_fault", {{"mode", "explode"}}}},
      {{"fail_next", {{"status", 42}}}},
      {{"delta_delay_ms", -1}},
  };
  for (const auto& body : bad) {
    auto answer = control("/control/faults", body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << body.dump();
  }
  // The texts must be strings; numbers are refused and not converted.
  auto transcripts = control("/control/transcripts", {{"texts", {1, 2}}});
  ASSERT_TRUE(transcripts);
  EXPECT_EQ(transcripts->status, 400);
}

}  // namespace
}  // namespace mirvo::testing
