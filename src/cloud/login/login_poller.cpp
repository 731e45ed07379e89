/*
 * Polls the platform until the login succeeds, fails for good, is cancelled or runs out of time.
 * poll_once classifies a single response, and poll_for_login owns the clock, the pauses and the
 * sending of the outcome. Transport errors, odd statuses and unreadable bodies are retried, while
 * a wrong state or an incomplete payload ends the login.
 */
#include "login_poller.h"

#include <optional>
#include <thread>

#include "cloud/http/http_status.h"
#include "desktop_auth_payload.h"
#include "poll_client.h"

namespace mirvo::login {

namespace {

// What one poll came to: keep polling (maybe with a new last error), or stop.
struct PollStep {
  enum class Kind { Pending, Retry, Failed, Succeeded } kind = Kind::Pending;
  std::string message;  // the new last error (Retry) or the failure (Failed)
  AuthConfig auth;      // Succeeded
};

PollStep poll_once(PollClient& client, const std::string& poll_url, const std::string& state) {
  auto response = client.get(poll_url);
  if (!response) return {PollStep::Kind::Retry, "calling desktop login poll endpoint", {}};
  const long status = response->status;
  // 202 and 204 mean the login is not finished yet. They must be caught before the range check,
  // which would let them through to the JSON parser.
  if (status == 202 || status == 204) return {};
  if (status < 200 || status > 299) {
    return {PollStep::Kind::Retry,
            "plataforma retornou HTTP " + http::status_text(status) + " durante login",
            {}};
  }
  auto payload = parse_desktop_auth_payload(response->body);
  if (!payload) return {PollStep::Kind::Retry, "parsing desktop login poll response", {}};
  // Compared before the completeness check, so a payload for another login is refused whatever
  // else it holds.
  if (payload->state != state) {
    return {PollStep::Kind::Failed, "login desktop com state inválido", {}};
  }
  if (is_incomplete(*payload)) return {PollStep::Kind::Failed, "login desktop incompleto", {}};
  return {PollStep::Kind::Succeeded, {}, to_auth_config(*payload)};
}

}  // namespace

void poll_for_login(const CommandSender& sender, const std::string& poll_url,
                    const std::string& state, const PollTiming& timing) {
  const Clock& clock = *timing.clock;
  CancelToken* cancel = timing.cancel.get();
  std::function<void(std::chrono::milliseconds)> sleep = timing.sleep;
  // Waiting on the token lets a cancel cut the pause short; the plain sleep below is used only
  // when there is no token. A sleep supplied in timing wins over both.
  if (!sleep && cancel)
    sleep = [cancel](std::chrono::milliseconds pause) { cancel->wait_for(pause); };
  if (!sleep) sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  const auto given_up = [cancel] { return cancel != nullptr && cancel->cancelled(); };
  const auto fail_login = [&sender](std::string message) {
    sender.try_send(cmd::LoginFailed{std::move(message)});
  };

  const MonoTime deadline = clock.monotonic_now() + timing.deadline;
  auto client = PollClient::create(timing.request_timeout, timing.cancel);
  if (!client) return fail_login("creating auth polling client");

  std::optional<std::string> last_error;
  // The first poll goes out without a pause. With the defaults and instant answers, polls start at
  // 0, 2, ... 298 seconds, and the check at 300 ends the loop after 150 of them.
  for (bool first = true;; first = false) {
    if (!first) sleep(timing.interval);
    if (given_up()) return;
    // Checked only between polls, so a request begun just before the deadline may still finish
    // after it and succeed.
    if (clock.monotonic_now() >= deadline) {
      return fail_login(last_error.value_or("login pela plataforma expirou"));
    }
    PollStep step = poll_once(**client, poll_url, state);
    // A cancelled request comes back as an ordinary Retry, and a success may arrive just as the
    // cancel does; in both cases nothing may be sent.
    if (given_up()) return;
    switch (step.kind) {
      case PollStep::Kind::Pending: break;
      // Kept for the deadline message. A later Pending does not clear it, so an early error can be
      // the one reported.
      case PollStep::Kind::Retry: last_error = std::move(step.message); break;
      case PollStep::Kind::Failed: return fail_login(std::move(step.message));
      case PollStep::Kind::Succeeded:
        if (!sender.try_send(cmd::LoginSucceeded{std::move(step.auth)})) {
          fail_login("sending auth config to app");
        }
        return;
    }
  }
}

}  // namespace mirvo::login
