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
#include "platform_process.h"

namespace mirvo::hardening {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kState[] = "0123456789abcdef0123456789abcdef";

login::PollTiming short_timing() {
  login::PollTiming timing;
  timing.interval = 200ms;
  timing.deadline = 3000ms;
  timing.request_timeout = 1000ms;
  return timing;
}

struct LoginOutcome {
  std::vector<AppCommand> commands;
  Clock::duration took{};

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

LoginOutcome poll(const std::string& base_url, const login::PollTiming& timing = short_timing()) {
  Channel channel = make_channel();
  const auto start = Clock::now();
  login::poll_for_login(channel.sender, login::build_login_urls(base_url, kState).poll, kState, timing);
  LoginOutcome out;
  out.took = Clock::now() - start;
  while (auto command = channel.receiver.try_recv()) out.commands.push_back(std::move(*command));
  return out;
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
  return http_head("HTTP/1.1 200 OK",
                   {"Content-Type: application/json", "Content-Length: " + std::to_string(body.size())}) +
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
         c.stall(30s);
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
    EXPECT_GE(outcome.took, 3000ms);
    // The deadline is checked before each poll, so one request limit past it at most.
    EXPECT_LT(outcome.took, 3000ms + 1000ms + 200ms + 1000ms);
    EXPECT_GE(server.connections(), 1);
  }
}

TEST(LoginFaults, RefusedConnectionIsRetriedUntilTheDeadline) {
  RefusingPort refusing;
  const auto outcome = poll(refusing.url());
  report_timing("login: connection refused", outcome.ending(), outcome.took);
  EXPECT_EQ(outcome.ending(), "calling desktop login poll endpoint");
  EXPECT_GE(outcome.took, 3000ms);
}

TEST(LoginFaults, RedirectIsAnErrorStatusAndNotFollowed) {
  FaultServer elsewhere(each_poll([](Connection& c) { return c.send(json_answer(completed_login().dump())); }));
  FaultServer server(each_poll([&elsewhere](Connection& c) {
    return c.send(http_head("HTTP/1.1 302 Found", {"Location: " + elsewhere.url("/"), "Content-Length: 0"}));
  }));
  const auto outcome = poll(server.url());
  report_timing("login: redirect (302)", outcome.ending(), outcome.took);
  EXPECT_EQ(outcome.ending(), "plataforma retornou HTTP 302 Found durante login");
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
       http_head("HTTP/1.0 200 OK", {"Content-Type: application/json"}) + completed_login().dump(), 6},
      {"10 MB access token", json_answer(completed_login(ten_mb_token).dump()), ten_mb_token.size()},
      {"50 MB answer with 100000-deep nesting", json_answer(deep), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    FaultServer server([&c](Connection& conn) {
      ReceivedRequest request;
      if (conn.read_request(request) && conn.send(c.answer)) conn.close();
    });
    login::PollTiming timing = short_timing();
    timing.request_timeout = 10000ms;  // the product's limit: big bodies take a moment under sanitizers
    const auto outcome = poll(server.url(), timing);
    report_timing(std::string("login: ") + c.fault, outcome.ending(), outcome.took);
    ASSERT_NE(outcome.auth(), nullptr) << outcome.ending();
    EXPECT_EQ(outcome.auth()->access_token.size(), c.token_size);
    EXPECT_EQ(outcome.auth()->user_email, "user@example.com");
  }
}

// ---------------------------------------------------------------- against mirvo-platform

TEST(LoginFaults, PlatformErrorStatusThenPendingEndsWithThatStatus) {
  PlatformProcess platform({"--fail-next", "500:1:poll"});
  const auto outcome = poll(platform.base_url());
  report_timing("login, platform: 500 then pending", outcome.ending(), outcome.took);
  EXPECT_EQ(outcome.ending(), "plataforma retornou HTTP 500 Internal Server Error durante login");
}

TEST(LoginFaults, PlatformGoingAwayWhilePendingEndsWithTheConnectionError) {
  PlatformProcess platform;
  const std::string base = platform.base_url();
  std::thread stopper([&platform] {
    std::this_thread::sleep_for(1000ms);
    platform.stop();
  });
  const auto outcome = poll(base);
  stopper.join();
  report_timing("login, platform: stopped while pending", outcome.ending(), outcome.took);
  EXPECT_EQ(outcome.ending(), "calling desktop login poll endpoint");
}

}  // namespace
}  // namespace mirvo::hardening
