/*
 * Runs mirvo-platform as a child process for a test and exchanges plain HTTP with it. A test calls
 * start() first, since the other fixture methods use the process and client it creates; sign_in()
 * then yields the tokens that uploads and refreshes need. The /control routes set faults and read
 * back what the server received, while parse_events() and joined_deltas() turn a streamed body
 * into values a test can compare.
 */
#pragma once
// A fixture that runs mirvo-platform and talks to it with a plain HTTP client.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/platform_process.h"

namespace mirvo::testing {

using nlohmann::json;

struct SseEvent {
  std::string name;
  json data;
};

// Splits an event-stream body into its events (one data line per event here).
inline std::vector<SseEvent> parse_events(const std::string& body) {
  std::vector<SseEvent> events;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find("\n\n", start);
    // A last block without its closing blank line, as a cut stream may leave, still counts as an
    // event.
    if (end == std::string::npos) end = body.size();
    const std::string block = body.substr(start, end - start);
    start = end + 2;
    SseEvent event;
    std::size_t line_start = 0;
    while (line_start < block.size()) {
      std::size_t line_end = block.find('\n', line_start);
      if (line_end == std::string::npos) line_end = block.size();
      const std::string line = block.substr(line_start, line_end - line_start);
      line_start = line_end + 1;
      if (line.rfind("event: ", 0) == 0) event.name = line.substr(7);
      if (line.rfind("data: ", 0) == 0) event.data = json::parse(line.substr(6));
    }
    // Blocks without an event line are dropped, so a stream made of data lines alone gives an
    // empty list.
    if (!event.name.empty()) events.push_back(std::move(event));
  }
  return events;
}

inline std::string joined_deltas(const std::vector<SseEvent>& events) {
  std::string text;
  for (const auto& e : events) {
    if (e.name == "delta") text += e.data.at("text").get<std::string>();
  }
  return text;
}

class PlatformFixture : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& args = {}) {
    platform_ = std::make_unique<PlatformProcess>(args);
    ASSERT_TRUE(platform_->ok()) << platform_->failure();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", platform_->port());
    // In seconds; a test of a silent stream lowers it after signing in.
    client_->set_read_timeout(10, 0);
  }

  httplib::Client& client() { return *client_; }
  PlatformProcess& platform() { return *platform_; }

  // Presses the page's button for `state` and returns what the poll then answers.
  json sign_in(const std::string& state) {
    auto pressed =
        client_->Post(("/desktop-code/" + state).c_str(), "", "application/x-www-form-urlencoded");
    EXPECT_TRUE(pressed && pressed->status == 200);
    auto polled = client_->Get(("/api/desktop-login/poll?state=" + state).c_str());
    EXPECT_TRUE(polled && polled->status == 200);
    // No answer gives a null value, and a body that is not JSON a discarded one.
    return polled ? json::parse(polled->body, nullptr, false) : json();
  }

  httplib::Result upload(const std::string& token, const httplib::MultipartFormDataItems& items) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return client_->Post("/api/transcribe", headers, items);
  }

  httplib::Result control(const std::string& path, const json& body) {
    return client_->Post(path.c_str(), body.dump(), "application/json");
  }

  json request_log() {
    auto answer = client_->Get("/control/requests");
    EXPECT_TRUE(answer && answer->status == 200);
    return answer ? json::parse(answer->body) : json::array();
  }

 private:
  // Declared before the client so that it is destroyed after it: the connection goes first, then
  // the server.
  std::unique_ptr<PlatformProcess> platform_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace mirvo::testing
