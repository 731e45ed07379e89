// The polling thread against a real loopback server: every outcome, the requests it
// sends, and its timing in virtual time.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "cloud/login/browser_login_flow.h"
#include "cloud/login/login_flow.h"
#include "platform/fake/fake_platform.h"
#include "poll_server.h"

namespace mirvo::login {
namespace {

using testing::PollAnswer;
using testing::PollServer;
using testing::valid_payload;
using namespace std::chrono_literals;

// Fast timing for real-time tests: the same loop, a short pause and deadline.
PollTiming fast_timing() {
  PollTiming timing;
  timing.interval = 5ms;
  // With pauses of 5 ms this leaves room for at most about 80 polls, so a script of a few answers
  // is used up well before the deadline.
  timing.deadline = 400ms;
  timing.request_timeout = 2000ms;
  return timing;
}

// Waits for the flow's one final command and for the thread to let go of its sender.
AppCommand final_command(CommandReceiver& receiver) {
  auto command = receiver.recv_for(20s);
  EXPECT_TRUE(command.has_value()) << "the polling thread reported nothing";
  if (!command) return cmd::LoginFailed{"<nothing>"};
  // The command arrives before the thread has dropped its sender, so closing gets about two
  // seconds of grace. The check for a second command comes after that on purpose: with no sender
  // left nothing more can arrive, and an empty queue is conclusive.
  for (int i = 0; i < 2000 && !receiver.closed(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(receiver.closed()) << "the polling thread is still running";
  EXPECT_FALSE(receiver.try_recv().has_value()) << "more than one final command";
  return *command;
}

// Gives the message of a failed login and, for other commands, their name in angle brackets, so an
// unexpected success shows up legibly when compared with an error text.
std::string failure_of(const AppCommand& command) {
  if (const auto* failed = std::get_if<cmd::LoginFailed>(&command)) return failed->message;
  return "<" + std::string(command_name(command)) + ">";
}

// The page object holds the poller and stays alive until final_command has returned. Dropping it
// earlier would cancel the polling, and no command would arrive.
AppCommand run_flow(const std::string& platform_url, PollTiming timing = fast_timing()) {
  Channel channel = make_channel();
  auto page = start_login_flow(std::move(channel.sender), platform_url, std::move(timing));
  EXPECT_TRUE(page) << page.error();
  return final_command(channel.receiver);
}

TEST(LoginPolling, EveryOutcomeOfTheFailureTable) {
  const std::string good = valid_payload().dump();
  // Builds a response body that differs from the good one in a single top-level key.
  auto with = [](const char* key, nlohmann::json value) {
    auto json = valid_payload();
    json[key] = std::move(value);
    return json.dump();
  };
  struct Case {
    const char* what;
    std::vector<PollAnswer> script;
    std::string expected;  // LoginFailed text, or "" for success
    // The high default sets no real limit. A value of 1 states that the first answer ends the
    // login, so the pending answer scripted behind it is never asked for.
    std::size_t max_polls = 100000;
  };
  // Two kinds of failure meet here. HTTP errors, unreadable bodies and timeouts are remembered and
  // retried, and the latest one is reported at the deadline: 500 followed by 202 until the end
  // gives the 500 text, not the expiry text. A wrong state or an empty required text ends the
  // login at once.
  const Case cases[] = {
      {"pending until the deadline", {{202}, {204}}, "login pela plataforma expirou"},
      {"one 500 then pending keeps the last error",
       {{500}, {202}},
       "plataforma retornou HTTP 500 Internal Server Error durante login"},
      {"the latest error wins",
       {{500}, {202}, {503}, {204}},
       "plataforma retornou HTTP 503 Service Unavailable durante login"},
      {"a redirect is an error status, not followed",
       {{302, ""}},
       "plataforma retornou HTTP 302 Found durante login"},
      {"invalid JSON until the deadline", {{200, "{"}}, "parsing desktop login poll response"},
      {"missing field until the deadline",
       {{200, R"({"state":"{STATE}"})"}},
       "parsing desktop login poll response"},
      {"an empty 200 is retried, not pending", {{200, ""}, {200, good}}, ""},
      {"errors before success do not matter", {{500}, {200, "x"}, {202}, {200, good}}, ""},
      {"wrong state ends at once",
       {{200, valid_payload("other").dump()}, {202}},
       "login desktop com state inválido",
       1},
      {"empty e-mail ends at once",
       {{200, with("user", {{"id", "u"}, {"email", ""}})}, {202}},
       "login desktop incompleto",
       1},
      {"slow answers time out", {{202, "", 1500ms}}, "calling desktop login poll endpoint"},
  };
  for (const auto& c : cases) {
    PollServer server(c.script);
    PollTiming timing = fast_timing();
    timing.request_timeout = 300ms;
    // The slow case answers after 1500 ms against a request timeout of 300 ms. Its longer deadline
    // fits more than one timed-out request: two of them and a pause take about 605 of the 700 ms.
    timing.deadline = c.script.front().delay.count() > 0 ? 700ms : 400ms;
    const AppCommand result = run_flow(server.base_url(), timing);
    if (c.expected.empty()) {
      EXPECT_TRUE(std::holds_alternative<cmd::LoginSucceeded>(result))
          << c.what << ": " << failure_of(result);
    } else {
      EXPECT_EQ(failure_of(result), c.expected) << c.what;
    }
    EXPECT_LE(server.seen().size(), c.max_polls) << c.what;
  }
}

TEST(LoginPolling, EachEmptyRequiredTextEndsTheLoginAsIncomplete) {
  for (const char* key : {"access_token", "refresh_token", "token_type", "supabase_url",
                          "supabase_publishable_key", "transcribe_audio_url", "id", "email"}) {
    auto json = valid_payload();
    // The id and email keys sit inside the user object, the others at the top level. Looking the
    // key up there first lets one flat list cover both places.
    if (json["user"].contains(key)) {
      json["user"][key] = "";
    } else {
      json[key] = "";
    }
    PollServer server({{200, json.dump()}});
    EXPECT_EQ(failure_of(run_flow(server.base_url())), "login desktop incompleto") << key;
  }
}

TEST(LoginPolling, NoServerMeansTheCallFailedUntilTheDeadline) {
  int port = 0;
  {
    PollServer gone({PollAnswer(202)});  // take a free port, then close it again
    // The port is what follows the last colon; the first colon belongs to the URL scheme.
    port = std::stoi(gone.base_url().substr(gone.base_url().rfind(':') + 1));
  }
  EXPECT_EQ(failure_of(run_flow("http://127.0.0.1:" + std::to_string(port))),
            "calling desktop login poll endpoint");
}

TEST(LoginPolling, SuccessDeliversTheWholeSessionWithExpiryUnchanged) {
  auto json = valid_payload();
  // Polling has to hand over an expired session as it is, without rejecting it or adjusting the
  // time.
  json["expires_at"] = 1000;  // long past
  PollServer server({{202}, {200, json.dump()}});
  // Two trailing slashes are added here to check that the poll still reaches its path.
  const AppCommand result = run_flow(server.base_url() + "//");
  ASSERT_TRUE(std::holds_alternative<cmd::LoginSucceeded>(result)) << failure_of(result);
  EXPECT_EQ(std::get<cmd::LoginSucceeded>(result).auth,
            (AuthConfig{"access-1", "refresh-1", 1000, "bearer", "user-1", "ana@example.com",
                        "https://auth.example.com", "pk-1", "https://api.example.com/transcribe"}));
}

// Linux lists each thread of the process under this directory, with its name in comm. The kernel
// keeps at most 15 characters of a name, which the one searched for below fills exactly. A thread
// that ends during the scan just yields no line.
bool thread_named(const std::string& name) {
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = true;
  }
  ::closedir(dir);
  return found;
}

TEST(LoginPolling, RequestsCarryTheStateAndHeadersFromANamedThread) {
  PollServer server({{200, valid_payload().dump()}});
  std::atomic<bool> named{false};
  // The look-up has to happen while a request is being handled: the polling thread is then surely
  // alive, waiting for the answer, whereas after the final command it may be gone. The flag is
  // atomic because it is set from that handler and read by the test.
  server.on_request([&named] { named = thread_named("mirvo-auth-poll"); });

  Channel channel = make_channel();
  BrowserLoginFlow flow(fast_timing());
  auto page = flow.start_login_flow(std::move(channel.sender), server.base_url() + "/");
  ASSERT_TRUE(page) << page.error();
  ASSERT_TRUE(std::holds_alternative<cmd::LoginSucceeded>(final_command(channel.receiver)));

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/desktop-login/poll");
  // The page address and the poll request have to carry the same state, or the platform could not
  // match the person's approval to this login.
  EXPECT_EQ(page->page_url, server.base_url() + "/desktop-code/" + seen[0].state);
  EXPECT_EQ(seen[0].state.size(), 32u);
  const auto header = [&](const char* name) {
    const auto it = seen[0].headers.find(name);
    // A missing header gives a marker, which keeps it apart from one sent empty.
    return it == seen[0].headers.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("User-Agent"), "MirvoRecorder/0.1");
  EXPECT_EQ(header("Accept"), "*/*");
  EXPECT_EQ(header("Cache-Control"), "no-store");
  EXPECT_TRUE(named) << "no thread named mirvo-auth-poll while polling";
}

TEST(LoginPolling, DefaultTimingPollsAtOnceThenEveryTwoSecondsForFiveMinutes) {
  PollServer server({PollAnswer(202)});
  fake::FakeClock clock;
  std::vector<std::chrono::milliseconds> pauses;
  PollTiming timing;  // the production values
  timing.clock = &clock;
  // Instead of waiting, this records the pause and moves the fake clock on by the same amount, so
  // five minutes pass at once. Neither the clock nor the list is locked; the test reads the list
  // only after run_flow has returned.
  timing.sleep = [&clock, &pauses](std::chrono::milliseconds pause) {
    pauses.push_back(pause);
    clock.mono += pause;
  };
  const AppCommand result = run_flow(server.base_url(), timing);
  EXPECT_EQ(failure_of(result), "login pela plataforma expirou");
  // Polls at 0, 2, ..., 298 s; at 300 s the deadline has passed.
  EXPECT_EQ(server.seen().size(), 150u);
  // There is a pause after the last poll too: it starts at 298 s and carries the clock to the
  // deadline.
  EXPECT_EQ(pauses.size(), 150u);
  EXPECT_TRUE(std::all_of(pauses.begin(), pauses.end(), [](auto p) { return p == 2000ms; }));
}

// Logout or Quit drop the poller's handle: polling stops, nothing is reported, and the
// handle does not wait out the five minutes.
TEST(LoginPolling, DroppingTheHandleStopsThePollWithoutAReport) {
  PollServer server({PollAnswer(202)});
  PollTiming timing;  // the production pause and deadline
  Channel channel = make_channel();
  auto started = start_login_flow(std::move(channel.sender), server.base_url(), timing);
  ASSERT_TRUE(started) << started.error();
  // Waits until the first request has arrived, so that the handle is dropped in the middle of
  // polling and not before the thread has begun.
  for (int i = 0; i < 20000 && server.seen().empty(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(server.seen().empty()) << "the first poll goes out at once";
  EXPECT_FALSE(started->poller->finished());
  started->poller.reset();
  // Checked without any waiting, so the reset above may return only once the thread has dropped
  // its sender.
  EXPECT_TRUE(channel.receiver.closed()) << "the thread has let go of its sender";
  EXPECT_FALSE(channel.receiver.try_recv().has_value()) << "a cancelled login reports nothing";
}

}  // namespace
}  // namespace mirvo::login
