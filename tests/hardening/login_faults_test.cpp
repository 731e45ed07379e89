// The login poller against servers that misbehave: a poll that cannot be completed is retried
// until the deadline and the login then fails with the last error; nothing a server sends may
// crash it, hang it past its limits, or be followed somewhere else.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/login/login_poller.h"
#include "cloud/login/login_state.h"
#include "fault_server.h"
#include "fault_support.h"
#include "platform/fake/fake_platform.h"
#include "sign_in.h"

namespace mirvo::hardening {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kState[] = "0123456789abcdef0123456789abcdef";

// Polls at 0 and 1 s of virtual time; after the pause at 2 s the 1.5 s deadline has passed.
// The pauses take no real time and a request's own real time does not count, so a login that
// runs into the deadline makes exactly two polls and two pauses however slow the machine is.
constexpr auto kInterval = 1000ms;
constexpr auto kDeadline = 1500ms;
constexpr std::size_t kPausesUntilTheDeadline = 2;
// Each request's own limit, in real time: a server that stalls or drips is given up on.
constexpr auto kRequestLimit = 500ms;
// Longer than the test's CTest time limit: a request that ignored its limit would hang the
// test rather than pass after a wait.
constexpr auto kForever = 600s;

struct LoginOutcome {
  std::vector<AppCommand> commands;
  std::size_t pauses = 0;                    // between polls
  std::chrono::milliseconds virtual_time{};  // the pauses, summed
  Clock::duration took{};                    // real time, for the report only

  // The LoginFailed text, or "succeeded".
  std::string ending() const {
    if (commands.size() != 1) return "(" + std::to_string(commands.size()) + " commands)";
    if (std::holds_alternative<cmd::LoginSucceeded>(commands[0])) return "succeeded";
    if (const auto* failed = std::get_if<cmd::LoginFailed>(&commands[0])) return failed->message;
    return std::string(command_name(commands[0]));
  }
  const AuthConfig* auth() const {
    if (commands.size() != 1) return nullptr;
    const auto* ok = std::get_if<cmd::LoginSucceeded>(&commands[0]);
    return ok ? &ok->auth : nullptr;
  }
};

// One login poll run on a virtual clock. `between_polls` runs in each pause (given the
// pause's number, from 1), before the next poll.
LoginOutcome poll(const std::string& base_url,
                  std::chrono::milliseconds request_limit = kRequestLimit,
                  const std::function<void(std::size_t)>& between_polls = {}) {
  fake::FakeClock clock;
  LoginOutcome out;
  login::PollTiming timing;
  timing.interval = kInterval;
  timing.deadline = kDeadline;
  timing.request_timeout = request_limit;
  timing.clock = &clock;
  timing.sleep = [&](std::chrono::milliseconds pause) {
    clock.mono += pause;
    out.virtual_time += pause;
    ++out.pauses;
    if (between_polls) between_polls(out.pauses);
  };
  Channel channel = make_channel();
  const auto start = Clock::now();
  login::poll_for_login(channel.sender, login::build_login_urls(base_url, kState).poll, kState,
                        timing);
  out.took = Clock::now() - start;
  while (auto command = channel.receiver.try_recv()) out.commands.push_back(std::move(*command));
  return out;
}

// A failed login that kept polling until the deadline and not one poll past it.
void expect_polled_until_the_deadline(const LoginOutcome& outcome) {
  EXPECT_EQ(outcome.pauses, kPausesUntilTheDeadline);
  EXPECT_EQ(outcome.virtual_time, kPausesUntilTheDeadline * kInterval);
}

nlohmann::json completed_login(const std::string& access_token = "access") {
  return {{"state", kState},
          {"access_token", access_token},
          {"refresh_token", "refresh"},
          {"expires_at", 1760000000},
          {"token_type", "bearer"},
          {"supabase_url", "http://127.0.0.1:9"},
          {"supabase_publishable_key", "key"},
          {"transcribe_audio_url", "http://127.0.0.1:9/api/transcribe"},
          {"user", {{"id", "user"}, {"email", "user@example.com"}}}};
}

std::string json_answer(const std::string& body) {
  return http_head("HTTP/1.1 200 OK", {"Content-Type: application/json",
                                       "Content-Length: " + std::to_string(body.size())}) +
         body;
}

// Answers every poll on every connection with `answer`.
FaultServer::Script each_poll(std::function<bool(Connection&)> answer) {
  return [answer = std::move(answer)](Connection& c) {
    ReceivedRequest request;
    while (c.read_request(request)) {
      if (!answer(c)) return;
    }
  };
}

struct PollFault {
  const char* fault;
  FaultServer::Script script;
  std::string ending;
};

TEST(LoginFaults, EachRetryableFaultEndsWithItsLastErrorAtTheDeadline) {
  const std::string valid = completed_login().dump();
  const std::vector<PollFault> cases = {
      {"reset in the middle of the body", each_poll([&valid](Connection& c) {
         const std::string answer = json_answer(valid);
         c.send(answer.substr(0, answer.size() - 40));
         c.stall(100ms);
         c.reset();
         return false;
       }),
       "calling desktop login poll endpoint"},
      {"silent server", each_poll([](Connection& c) {
         c.stall(kForever);
         return false;
       }),
       "calling desktop login poll endpoint"},
      {"answer dripped at one byte per second", each_poll([&valid](Connection& c) {
         c.drip(json_answer(valid), 1000ms);
         return false;
       }),
       "calling desktop login poll endpoint"},
      {"invalid UTF-8 in a field", each_poll([](Connection& c) {
         std::string body = completed_login().dump();
         body.replace(body.find("user@example.com"), 4, "\xC3\x28\xFF\xFE");
         return c.send(json_answer(body));
       }),
       "parsing desktop login poll response"},
      {"truncated JSON", each_poll([&valid](Connection& c) {
         return c.send(json_answer(valid.substr(0, valid.size() / 2)));
       }),
       "parsing desktop login poll response"},
      {"empty 200 body", each_poll([](Connection& c) { return c.send(json_answer("")); }),
       "parsing desktop login poll response"},
      {"body shorter than its Content-Length, then closed", each_poll([&valid](Connection& c) {
         const std::string answer = json_answer(valid);
         c.send(answer.substr(0, answer.size() - 10));
         c.close();
         return false;
       }),
       "calling desktop login poll endpoint"},
  };
  for (const PollFault& f : cases) {
    SCOPED_TRACE(f.fault);
    FaultServer server(f.script);
    const auto outcome = poll(server.url());
    report_timing(std::string("login: ") + f.fault, outcome.ending(), outcome.took);
    EXPECT_EQ(outcome.ending(), f.ending);
    expect_polled_until_the_deadline(outcome);
    EXPECT_GE(server.connections(), 1);
  }
}

TEST(LoginFaults, RefusedConnectionIsRetriedUntilTheDeadline) {
  RefusingPort refusing;
  const auto outcome = poll(refusing.url());
  report_timing("login: connection refused", outcome.ending(), outcome.took);
  EXPECT_EQ(outcome.ending(), "calling desktop login poll endpoint");
  expect_polled_until_the_deadline(outcome);
}

TEST(LoginFaults, RedirectIsAnErrorStatusAndNotFollowed) {
  FaultServer elsewhere(
      each_poll([](Connection& c) { return c.send(json_answer(completed_login().dump())); }));
  FaultServer server(each_poll([&elsewhere](Connection& c) {
    return c.send(
        http_head("HTTP/1.1 302 Found", {"Location: " + elsewhere.url("/"), "Content-Length: 0"}));
  }));
  const auto outcome = poll(server.url());
  report_timing("login: redirect (302)", outcome.ending(), outcome.took);
  EXPECT_EQ(outcome.ending(), "plataforma retornou HTTP 302 Found durante login");
  expect_polled_until_the_deadline(outcome);  // retried like any error status
  EXPECT_EQ(elsewhere.connections(), 0);
}

// Well-formed answers that are merely unusual complete the login at the first poll.
TEST(LoginFaults, UnusualButValidAnswersComplete) {
  const std::string ten_mb_token(10 * 1024 * 1024, 't');
  nlohmann::json padded = completed_login();
  padded["padding"] = std::string(50 * 1024 * 1024, 'p');
  std::string deep = padded.dump();
  deep.insert(deep.size() - 1, R"(,"deep":)" + std::string(100000, '[') + std::string(100000, ']'));

  struct Case {
    const char* fault;
    std::string answer;
    std::size_t token_size;
  } cases[] = {
      {"HTTP/1.0 answer ended by closing",
       http_head("HTTP/1.0 200 OK", {"Content-Type: application/json"}) + completed_login().dump(),
       6},
      {"10 MB access token", json_answer(completed_login(ten_mb_token).dump()),
       ten_mb_token.size()},
      {"50 MB answer with 100000-deep nesting", json_answer(deep), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    FaultServer server([&c](Connection& conn) {
      ReceivedRequest request;
      if (conn.read_request(request) && conn.send(c.answer)) conn.close();
    });
    // The product's limit: big bodies take a moment under sanitizers.
    const auto outcome = poll(server.url(), 10000ms);
    report_timing(std::string("login: ") + c.fault, outcome.ending(), outcome.took);
    ASSERT_NE(outcome.auth(), nullptr) << outcome.ending();
    EXPECT_EQ(outcome.auth()->access_token.size(), c.token_size);
    EXPECT_EQ(outcome.auth()->user_email, "user@example.com");
    EXPECT_EQ(outcome.pauses, 0u);
  }
}

// ---------------------------------------------------------------- against mirvo-platform

TEST(LoginFaults, PlatformErrorStatusThenPendingEndsWithThatStatus) {
  PlatformProcess platform({"--fail-next", "500:1:poll"});
  ASSERT_TRUE(platform.ok()) << platform.failure();
  const auto outcome = poll(platform.base_url());
  report_timing("login, platform: 500 then pending", outcome.ending(), outcome.took);
  EXPECT_EQ(outcome.ending(), "plataforma retornou HTTP 500 Internal Server Error durante login");
  expect_polled_until_the_deadline(outcome);
}

TEST(LoginFaults, PlatformGoingAwayWhilePendingEndsWithTheConnectionError) {
  PlatformProcess platform;
  ASSERT_TRUE(platform.ok()) << platform.failure();
  // The first poll finds the login pending; the platform is gone before the second.
  const auto outcome =
      poll(platform.base_url(), kRequestLimit, [&platform](std::size_t) { platform.stop(); });
  report_timing("login, platform: stopped while pending", outcome.ending(), outcome.took);
  EXPECT_EQ(outcome.ending(), "calling desktop login poll endpoint");
  expect_polled_until_the_deadline(outcome);
}

}  // namespace
}  // namespace mirvo::hardening
