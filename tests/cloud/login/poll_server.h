#pragma once
// A loopback server that answers the login poll endpoint from a script, for tests of
// the polling thread and of `mirvo login`.
#include <httplib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirvo::testing {

struct PollAnswer {
  PollAnswer(int status_code, std::string body_text = "",  // NOLINT: scripts read {202}
             std::chrono::milliseconds delay_before = std::chrono::milliseconds(0))
      : status(status_code), body(std::move(body_text)), delay(delay_before) {}
  int status = 202;
  std::string body;                    // "{STATE}" is replaced by the polled state
  std::chrono::milliseconds delay{0};  // before answering
};

struct SeenPoll {
  std::string path;
  std::string state;
  httplib::Headers headers;
};

// A valid payload for `state` (use "{STATE}" to echo the polled one), as JSON.
inline nlohmann::json valid_payload(const std::string& state = "{STATE}") {
  return {{"state", state},
          {"access_token", "access-1"},
          {"refresh_token", "refresh-1"},
          {"expires_at", 1'900'000'000},
          {"token_type", "bearer"},
          {"supabase_url", "https://auth.example.com"},
          {"supabase_publishable_key", "pk-1"},
          {"transcribe_audio_url", "https://api.example.com/transcribe"},
          {"user", {{"id", "user-1"}, {"email", "ana@example.com"}}}};
}

class PollServer {
 public:
  // The last answer of the script repeats once the others are used up.
  explicit PollServer(const std::vector<PollAnswer>& script)
      : script_(script.begin(), script.end()) {
    server_.Get("/api/desktop-login/poll",
                [this](const httplib::Request& request, httplib::Response& response) {
                  answer(request, response);
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket is bound already, so requests queue up until listening starts; wait
    // anyway so a test's first poll is not the one that races the start.
    while (port_ > 0 && !server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~PollServer() {
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenPoll> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Runs inside the handler while a poll is being answered.
  void on_request(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    std::function<void()> hook;
    std::optional<PollAnswer> next;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({request.path, request.get_param_value("state"), request.headers});
      next = script_.front();
      if (script_.size() > 1) script_.pop_front();
      hook = hook_;
    }
    if (hook) hook();
    if (next->delay.count() > 0) std::this_thread::sleep_for(next->delay);
    std::string body = next->body;
    const std::string placeholder = "{STATE}";
    for (auto at = body.find(placeholder); at != std::string::npos; at = body.find(placeholder)) {
      body.replace(at, placeholder.size(), request.get_param_value("state"));
    }
    response.status = next->status;
    if (!body.empty() || next->status == 200) response.set_content(body, "application/json");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::deque<PollAnswer> script_;
  std::vector<SeenPoll> seen_;
  std::function<void()> hook_;
};

}  // namespace mirvo::testing
