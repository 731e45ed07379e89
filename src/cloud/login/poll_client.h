#pragma once
// The HTTP client of one polling thread: one curl handle reused for every poll.
#include <chrono>
#include <memory>
#include <string>

#include "cloud/http/curl_easy.h"
#include "core/cancel.h"
#include "core/result.h"

namespace mirvo::login {

struct PollResponse {
  long status = 0;
  std::string body;
};

class PollClient {
 public:
  // Fails when curl cannot give a handle or refuses an option. Once `cancel` is cancelled,
  // a request in flight ends within about a second.
  static Result<std::unique_ptr<PollClient>> create(std::chrono::milliseconds request_timeout,
                                                    std::shared_ptr<CancelToken> cancel = nullptr);

  // GET with Cache-Control: no-store. The error is curl's description of the failure.
  Result<PollResponse> get(const std::string& url);

 private:
  PollClient(http::CurlEasy handle, http::CurlSlist headers, std::shared_ptr<CancelToken> cancel)
      : handle_(std::move(handle)), headers_(std::move(headers)), cancel_(std::move(cancel)) {}
  http::CurlEasy handle_;
  http::CurlSlist headers_;
  std::shared_ptr<CancelToken> cancel_;
};

}  // namespace mirvo::login
