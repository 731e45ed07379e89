// The transcription worker against servers that misbehave: every fault must end the run with
// the failure the user is meant to see, within the client's limits, and leave neither the
// recording nor any file made from it behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cloud/transcription.h"
#include "fault_server.h"
#include "fault_support.h"
#include "recordings.h"
#include "sign_in.h"

namespace mirvo::hardening {
namespace {

using namespace std::chrono_literals;
using cloud::HttpLimits;
using Clock = std::chrono::steady_clock;

// Limits short enough for a fault to end the run in seconds. The timeout messages quote the limit
// that ran out, so a case that changes one of them expects its number in the failure text.
HttpLimits short_limits(std::chrono::milliseconds head = 2000ms,
                        std::chrono::milliseconds body = 1000ms) {
  HttpLimits limits;
  limits.connect = 2000ms;
  limits.head = head;
  limits.body_wait = body;
  return limits;
}

// What one worker reported, up to the moment its last sender went away.
struct WorkerOutcome {
  // In order of arrival; the last one decides ending().
  std::vector<AppCommand> commands;
  Clock::duration took{};
  // True only when the channel closed. It stays false when the cap ran out first, and then the
  // last command may not be the real ending, so the tests assert this before they compare
  // anything.
  bool ended = false;

  std::vector<std::string> pieces() const {
    std::vector<std::string> out;
    for (const auto& c : commands) {
      if (const auto* piece = std::get_if<cmd::TranscriptReady>(&c)) out.push_back(piece->text);
    }
    return out;
  }
  // "finished", "no speech", or the failure text the user sees.
  std::string ending() const {
    if (commands.empty()) return "(nothing)";
    const AppCommand& last = commands.back();
    if (std::holds_alternative<cmd::TranscriptionFinished>(last)) return "finished";
    if (std::holds_alternative<cmd::NoSpeechDetected>(last)) return "no speech";
    if (const auto* failed = std::get_if<cmd::TranscriptionFailed>(&last)) return failed->message;
    // Any other last command is given by its name, so that a failed comparison shows what came
    // instead of an ending.
    return std::string(command_name(last));
  }
};

// Runs one transcription to its end and collects everything it sends. The cap keeps a worker that
// hangs from holding up the loop: the outcome then comes back with `ended` false and the commands
// received so far.
WorkerOutcome run_worker(const AuthConfig& session, const std::filesystem::path& recording,
                         HttpLimits limits, Clock::duration cap = 60s) {
  Channel channel = make_channel();
  WorkerOutcome out;
  const auto start = Clock::now();
  // The sender is moved away, not shared: a sender kept here would hold the channel open, and the
  // loop below would run until the cap even after the worker had finished.
  auto worker = cloud::spawn_transcription(std::move(channel.sender), session, recording,
                                           cloud::TranscriptionOptions{limits});
  while (Clock::now() - start < cap) {
    if (auto command = channel.receiver.recv_for(20ms)) {
      out.commands.push_back(std::move(*command));
    } else if (channel.receiver.closed()) {
      // The channel is asked whether it closed only after a receive that brought nothing, so
      // commands still queued when the worker ends are collected first.
      out.ended = true;
      break;
    }
  }
  out.took = Clock::now() - start;
  return out;
}

// There is no Content-Length, so the body lasts until the connection closes. Only the done event
// tells a complete transcript from one that was cut off.
const std::string kStreamHead =
    http_head("HTTP/1.1 200 OK",
              {"Content-Type: text/event-stream", "Cache-Control: no-cache", "Connection: close"});
// The opening "transcription" event yields no piece; of these two events only the delta does,
// which is why the cases expect just "Olá " from it.
const std::string kFirstPiece =
    sse_event("transcription", "{}") + sse_event("delta", R"({"text":"Olá "})");
const std::string kRest = sse_event("delta", R"({"text":"mundo."})") + sse_event("done", "{}");

// Reads the upload, then does `then`.
FaultServer::Script after_upload(std::function<void(Connection&)> then) {
  // The fault starts only once the request has been read, so it hits the answer and not the
  // upload. If reading fails, the script returns without answering.
  return [then = std::move(then)](Connection& c) {
    ReceivedRequest request;
    if (c.read_request(request)) then(c);
  };
}

// One row of the table: what the server does after the upload, the limits the client runs with,
// and the pieces and ending that must come out. Pieces received before a fault are expected as
// well, since a later failure does not take them back.
struct StreamFault {
  const char* fault;
  FaultServer::Script script;
  HttpLimits limits;
  std::vector<std::string> pieces;  // typed before the end
  std::string ending;               // exactly, or only somewhere in it when `contains_only`
  bool contains_only = false;
};

TEST(TranscriptionFaults, EachStreamFaultEndsWithItsFailureAndLeavesNoFiles) {
  const std::vector<StreamFault> cases = {
      {"reset after the first piece",
       after_upload([](Connection& c) {
         c.send(kStreamHead + kFirstPiece);
         // Gives the client time to read the first piece; a reset right after the send could drop
         // bytes still on their way, and the expected piece with them.
         c.stall(200ms);
         c.reset();
       }),
       short_limits(),
       {"Olá "},
       "Recv failure: Connection reset by peer"},
      {"silent before the answer head",
       after_upload([](Connection& c) { c.stall(30s); }),
       short_limits(1000ms),
       {},
       "Operation timed out after 1000 milliseconds waiting for the response"},
      {"silent after the first piece",
       after_upload([](Connection& c) {
         c.send(kStreamHead + kFirstPiece);
         // Far longer than the 1000 ms the client waits for data, so it is the client's limit that
         // ends the run and not the server.
         c.stall(30s);
       }),
       short_limits(),
       {"Olá "},
       "Operation timed out after 1000 milliseconds without receiving data"},
      {"invalid UTF-8 in a piece",
       after_upload([](Connection& c) {
         // C3 opens a two-byte UTF-8 sequence, but 28 is "(" and cannot continue it. Valid events
         // follow in kRest, yet "mundo." is not expected: the run stops at the bad event instead
         // of skipping it.
         c.send(kStreamHead + kFirstPiece + sse_event("delta", "{\"text\":\"\xC3\x28\"}") + kRest);
       }),
       short_limits(),
       {"Olá "},
       "stream did not contain valid UTF-8"},
      {"truncated JSON in a piece",
       after_upload([](Connection& c) {
         // The payload breaks off after 12 characters, {"text":"mun, so the parser reports column
         // 13, one past the end. Only that position is compared, not the whole message.
         c.send(kStreamHead + kFirstPiece + sse_event("delta", R"({"text":"mun)") + kRest);
       }),
       short_limits(),
       {"Olá "},
       "at line 1, column 13",
       true},
      {"HTTP/1.0 answer ended by closing, complete",
       after_upload([](Connection& c) {
         // Without a length, an HTTP/1.0 body normally ends by closing. As the done event came
         // before the close, this counts as a full transcript.
         c.send(http_head("HTTP/1.0 200 OK", {"Content-Type: text/event-stream"}) + kFirstPiece +
                kRest);
         c.close();
       }),
       short_limits(),
       {"Olá ", "mundo."},
       "finished"},
      {"HTTP/1.0 answer ended by closing, before done",
       after_upload([](Connection& c) {
         // The same close without the done event must be a failure, or a cut transcript would pass
         // for a whole one.
         c.send(http_head("HTTP/1.0 200 OK", {"Content-Type: text/event-stream"}) + kFirstPiece);
         c.close();
       }),
       short_limits(),
       {"Olá "},
       "stream ended before done event"},
      {"answer head dripped at one byte per second",
       after_upload([](Connection& c) { c.drip(kStreamHead + kFirstPiece + kRest, 1000ms); }),
       short_limits(3000ms),
       {},
       "Operation timed out after 3000 milliseconds waiting for the response"},
      {"body dripped at one byte per second, waits limited to 500 ms",
       after_upload([](Connection& c) {
         // The head goes out at once, so the head limit plays no part. The body then comes with
         // 1000 ms between bytes, twice the 500 ms the client waits for data.
         c.send(kStreamHead);
         c.drip(kFirstPiece + kRest, 1000ms);
       }),
       short_limits(2000ms, 500ms),
       {},
       "Operation timed out after 500 milliseconds without receiving data"},
      {"body dripped at one byte per second, waits limited to 2 s",
       after_upload([](Connection& c) {
         // The last line of the done event is dripped: 8 bytes with 1 s between them. Each gap is
         // below the 2 s limit though the total is well above it, so the run finishes only if the
         // limit counts each wait and not the whole body.
         c.send(kStreamHead + kFirstPiece + "event: done\n");
         c.drip("data:1\n\n", 1000ms);
       }),
       short_limits(2000ms, 2000ms),
       {"Olá "},
       "finished"},
  };

  for (const StreamFault& f : cases) {
    SCOPED_TRACE(f.fault);
    // A new folder for each case, so a file left behind is charged to the case that left it.
    ScratchFolder folder;
    FaultServer server(f.script);
    const auto outcome = run_worker(fresh_session(server.url("/api/transcribe")),
                                    write_short_recording(folder.path()), f.limits);
    report_timing(f.fault, outcome.ending(), outcome.took);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.pieces(), f.pieces);
    if (f.contains_only) {
      EXPECT_NE(outcome.ending().find(f.ending), std::string::npos) << outcome.ending();
    } else {
      EXPECT_EQ(outcome.ending(), f.ending);
    }
    // The streamed part is evaluated only when the check fails, and then there is an entry for
    // front() to return.
    EXPECT_TRUE(folder.entries().empty()) << folder.entries().front();
  }
}

TEST(TranscriptionFaults, RefusedConnectionFailsAtOnce) {
  ScratchFolder folder;
  RefusingPort refusing;
  const auto outcome = run_worker(fresh_session(refusing.url("/api/transcribe")),
                                  write_short_recording(folder.path()), short_limits());
  report_timing("connection refused", outcome.ending(), outcome.took);
  ASSERT_TRUE(outcome.ended);
  // Only this part is looked for, so the test does not depend on the rest of the message.
  EXPECT_NE(outcome.ending().find("Couldn't connect to server"), std::string::npos)
      << outcome.ending();
  EXPECT_TRUE(folder.entries().empty());
}

TEST(TranscriptionFaults, RedirectIsReportedAsTheStatusAndNotFollowed) {
  ScratchFolder folder;
  // This server would give a complete transcript. A client that followed the redirect would end
  // with "finished" and be counted as a connection here, so both checks below would fail.
  FaultServer elsewhere(
      after_upload([](Connection& c) { c.send(kStreamHead + kFirstPiece + kRest); }));
  // The script holds `elsewhere` by reference, so `elsewhere` has to be declared first: it is then
  // destroyed after the server that uses it.
  FaultServer server(after_upload([&elsewhere](Connection& c) {
    c.send(http_head("HTTP/1.1 302 Found",
                     {"Location: " + elsewhere.url("/api/transcribe"), "Content-Length: 0"}));
  }));
  const auto outcome = run_worker(fresh_session(server.url("/api/transcribe")),
                                  write_short_recording(folder.path()), short_limits());
  report_timing("redirect (302)", outcome.ending(), outcome.took);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.ending(), "transcription failed with status 302 Found");
  EXPECT_EQ(elsewhere.connections(), 0);
  EXPECT_TRUE(folder.entries().empty());
}

// Oversized but well-formed answers are the server's right: they are typed, not refused.
TEST(TranscriptionFaults, HugePiecesAndPayloadsAreHandledWhole) {
  const std::string ten_mb(10 * 1024 * 1024, 'a');
  // 100000 opening and as many closing brackets make one valid array. It stands before "text" in
  // the payload, so the parser has to get through the whole depth before it reaches the piece
  // "ok", 2 bytes long.
  std::string nested(100000, '[');
  nested += std::string(100000, ']');
  const std::string huge_payload = R"({"padding":")" + std::string(20 * 1024 * 1024, 'p') +
                                   R"(","deep":)" + nested + R"(,"text":"ok"})";

  struct Case {
    const char* fault;
    std::string body;
    std::size_t piece_size;
  } cases[] = {
      {"10 MB delta",
       sse_event("delta", R"({"text":")" + ten_mb + R"("})") + sse_event("done", "{}"),
       ten_mb.size()},
      {"20 MB delta payload with 100000-deep nesting",
       sse_event("delta", huge_payload) + sse_event("done", "{}"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ScratchFolder folder;
    FaultServer server(after_upload([&c](Connection& conn) { conn.send(kStreamHead + c.body); }));
    const auto outcome =
        run_worker(fresh_session(server.url("/api/transcribe")),
                   write_short_recording(folder.path()), short_limits(2000ms, 5000ms));
    report_timing(c.fault, outcome.ending(), outcome.took);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.ending(), "finished");
    // One delta must stay one piece, however large. This is an ASSERT because front() on an empty
    // list would be undefined.
    ASSERT_EQ(outcome.pieces().size(), 1u);
    EXPECT_EQ(outcome.pieces().front().size(), c.piece_size);
    EXPECT_TRUE(folder.entries().empty());
  }
}

// A long recording goes up as chunk files; a fault on a chunk answer must still remove them.
TEST(TranscriptionFaults, ChunkAnswerFaultsRemoveEveryChunkFile) {
  // In the first case the body {"text":"a is exactly the 10 bytes announced, so the HTTP answer is
  // complete and only the JSON is cut; the parser stops at column 11, one past the end.
  struct Case {
    const char* fault;
    std::string answer;
    std::string ending;
  } cases[] = {
      {"chunk answer truncated JSON",
       http_head("HTTP/1.1 200 OK", {"Content-Type: application/json", "Content-Length: 10"}) +
           R"({"text":"a)",
       "error decoding response body: parse error at line 1, column 11"},
      {"chunk answer redirect",
       http_head("HTTP/1.1 307 Temporary Redirect",
                 {"Location: http://127.0.0.1:9/", "Content-Length: 0"}),
       "chunk transcription failed with status 307 Temporary Redirect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ScratchFolder folder;
    FaultServer server(after_upload([&c](Connection& conn) { conn.send(c.answer); }));
    // 301 s is just over the 300 s above which the recording is split, so there are chunk files to
    // remove.
    const auto outcome = run_worker(fresh_session(server.url("/api/transcribe")),
                                    write_tone_recording(folder.path(), 301.0), short_limits());
    report_timing(c.fault, outcome.ending(), outcome.took);
    ASSERT_TRUE(outcome.ended);
    // Only the start is compared: the message may go on after the expected text.
    EXPECT_EQ(outcome.ending().substr(0, c.ending.size()), c.ending);
    EXPECT_EQ(server.requests().size(), 1u);  // the first failure ends the run
    EXPECT_TRUE(folder.entries().empty()) << folder.entries().front();
  }
}

// ---------------------------------------------------------------- against mirvo-platform

struct PlatformFault {
  // The same kind of table for faults switched on by the platform's own flags. Pieces are only
  // counted here, because the platform chooses their text.
  const char* fault;
  std::vector<std::string> flags;
  HttpLimits limits;
  std::size_t pieces;
  std::string ending;
};

TEST(TranscriptionFaults, PlatformFaultSwitchesEndWithTheirFailures) {
  // The silence of 20000 ms outlasts the 1000 ms body limit, so the client gives up first. In the
  // last case the expected failure is that of the token refresh, with no piece typed.
  const std::vector<PlatformFault> cases = {
      {"platform: stream cut after one piece",
       {"--stream-fault", "cut", "--stream-fault-after", "1"},
       short_limits(),
       1,
       "stream ended before done event"},
      {"platform: stream silent after one piece",
       {"--stream-fault", "silent", "--stream-fault-after", "1", "--silence-ms", "20000"},
       short_limits(),
       1,
       "Operation timed out after 1000 milliseconds without receiving data"},
      {"platform: error event after one piece",
       {"--stream-fault", "error", "--stream-fault-after", "1"},
       short_limits(),
       1,
       "Erro simulado da plataforma"},
      {"platform: upload answered 500",
       {"--fail-next", "500:1:transcribe"},
       short_limits(),
       0,
       "transcription failed with status 500 Internal Server Error"},
      {"platform: upload answered 401 twice",
       {"--fail-next", "401:2:transcribe"},
       short_limits(),
       0,
       "Login expirado. Entre novamente."},
      {"platform: refresh answered 503",
       {"--token-lifetime", "30", "--fail-next", "503:1:refresh"},
       short_limits(),
       0,
       "refresh failed with status 503 Service Unavailable"},
  };
  for (const PlatformFault& f : cases) {
    SCOPED_TRACE(f.fault);
    // sign_in() needs this flag in every case, so it is put before the flags of the fault.
    std::vector<std::string> flags{"--auto-approve"};
    flags.insert(flags.end(), f.flags.begin(), f.flags.end());
    // Each case starts its own platform, so faults left unused by one case cannot reach the next.
    PlatformProcess platform(flags);
    ScratchFolder folder;
    // If signing in fails, the worker still runs with an empty session; the failure recorded by
    // sign_in() is then the one to read first.
    const auto outcome =
        run_worker(sign_in(platform), write_short_recording(folder.path()), f.limits);
    report_timing(f.fault, outcome.ending(), outcome.took);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.pieces().size(), f.pieces);
    EXPECT_EQ(outcome.ending(), f.ending);
    EXPECT_TRUE(folder.entries().empty());
  }
}

TEST(TranscriptionFaults, PlatformGoneBeforeTheUploadFailsAtOnce) {
  PlatformProcess platform({"--auto-approve"});
  // The order matters: signing in needs the running platform, and the session then still leads to
  // the port that stop() makes go dark.
  const AuthConfig session = sign_in(platform);
  platform.stop();
  ScratchFolder folder;
  const auto outcome = run_worker(session, write_short_recording(folder.path()), short_limits());
  report_timing("platform stopped (refused)", outcome.ending(), outcome.took);
  ASSERT_TRUE(outcome.ended);
  EXPECT_NE(outcome.ending().find("Couldn't connect to server"), std::string::npos)
      << outcome.ending();
  EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
}  // namespace mirvo::hardening
