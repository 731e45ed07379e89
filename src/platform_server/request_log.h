#pragma once
// One entry of the request log: what a test needs to check about what the app sent.
#include <httplib.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "platform_state.h"

namespace mirvo::platform_server {

// Method, path, query parameters and the headers that matter to the app's contract.
nlohmann::json describe_request(const httplib::Request& request);

// One part of a multipart body: a text field with its value, or a file part with its
// name, file name, type, size and what kind of WAV it holds.
nlohmann::json describe_part(const httplib::MultipartFormData& part);

// Appends the entry, with the answered status, when the handler returns.
class LoggedExchange {
 public:
  LoggedExchange(PlatformState& state, const httplib::Request& request,
                 const httplib::Response& response)
      : state_(state), response_(response), entry_(describe_request(request)) {}
  LoggedExchange(const LoggedExchange&) = delete;
  LoggedExchange& operator=(const LoggedExchange&) = delete;
  ~LoggedExchange() {
    // A handler that only set content leaves the status for the library to make 200.
    entry_["status"] = response_.status == -1 ? 200 : response_.status;
    state_.append_log(std::move(entry_));
  }
  nlohmann::json& entry() { return entry_; }

 private:
  PlatformState& state_;
  const httplib::Response& response_;
  nlohmann::json entry_;
};

// Reads a multipart body whole (any other body is read and dropped) and writes its parts'
// descriptions into the exchange's log entry.
std::vector<httplib::MultipartFormData> read_form_parts(LoggedExchange& exchange,
                                                        const httplib::Request& request,
                                                        const httplib::ContentReader& reader);

}  // namespace mirvo::platform_server
