#pragma once
// A blocking HTTP client over libcurl for one transcription run: every request of the run goes
// through the same connection pool. A request returns as soon as the head of the answer is in;
// the body is then pulled by the caller as it arrives, so an event stream can be handled block
// by block and dropped without reading the rest.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/cancel.h"
#include "core/result.h"

namespace mirvo::cloud {

struct HttpLimits {
  std::chrono::milliseconds connect{15000};
  // Sending the request and waiting for the head of its answer, from the moment the connection
  // is ready (the connect limit covers everything before).
  std::chrono::milliseconds head{30000};
  // Each later wait for more of the body.
  std::chrono::milliseconds body_wait{30000};
};

struct FormText {
  std::string name;
  std::string value;
};
struct FormFile {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string bytes;
};
using FormPart = std::variant<FormText, FormFile>;

struct JsonBody {
  std::string text;
};
struct MultipartBody {
  std::vector<FormPart> parts;  // sent in this order
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::variant<JsonBody, MultipartBody> body;
};

namespace detail {
struct HttpSession;
}

class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;
  // Dropping a response whose body is still arriving closes its connection.
  ~HttpResponse();

  long status() const { return status_; }
  // The Content-Type header as sent (empty without one).
  const std::string& content_type() const { return content_type_; }
  // Up to `size` bytes of the body, waiting for them as needed; 0 at the end of the body.
  Result<std::size_t> read(char* out, std::size_t size);
  // The rest of the body.
  Result<std::string> read_to_string();

 private:
  friend class HttpClient;
  HttpResponse(std::shared_ptr<detail::HttpSession> session, std::uint64_t transfer, long status,
               std::string content_type)
      : session_(std::move(session)),
        transfer_(transfer),
        status_(status),
        content_type_(std::move(content_type)) {}
  std::shared_ptr<detail::HttpSession> session_;
  std::uint64_t transfer_ = 0;
  long status_ = 0;
  std::string content_type_;
};

class HttpClient {
 public:
  // Fails with libcurl's text when it cannot set up its handles. Once `cancel` is cancelled,
  // the request in flight and every later one fail with "cancelled" at once.
  static Result<HttpClient> create(HttpLimits limits = {},
                                   std::shared_ptr<CancelToken> cancel = nullptr);

  // POST with Accept "*/*" and no User-Agent. Returns once the head of the answer is in;
  // fails with the transfer's error text. Starting a request ends the previous response.
  Result<HttpResponse> post(HttpRequest request);

 private:
  explicit HttpClient(std::shared_ptr<detail::HttpSession> session)
      : session_(std::move(session)) {}
  std::shared_ptr<detail::HttpSession> session_;
};

}  // namespace mirvo::cloud
