/*
 * Runs one HTTP POST at a time by driving a curl multi handle on the calling thread. HttpClient
 * and its HttpResponse share one HttpSession, which owns the handles, the request data and the
 * buffer for body bytes not yet read. post() resets that state, starts a transfer and pumps until
 * the head is in; read() pumps again whenever the buffer is empty. A transfer number ties each
 * response to its request, so a new post() cuts off the earlier response.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "cloud/http/curl_easy.h"

namespace mirvo::cloud {

using Clock = std::chrono::steady_clock;

namespace {

struct CurlMultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

// Feeds one file part from memory, so the bytes are not copied into curl's own buffer.
struct UploadSource {
  // Borrowed from the FormFile inside HttpSession::request, which must stay in place while the
  // transfer runs.
  const std::string* bytes = nullptr;
  std::size_t position = 0;

  // curl's read callback: copies as much as fits and moves on. Once all bytes are sent it returns
  // 0, which curl takes as the end of the part.
  static std::size_t read(char* buffer, std::size_t size, std::size_t items, void* arg) {
    auto* self = static_cast<UploadSource*>(arg);
    const std::size_t left = self->bytes->size() - self->position;
    const std::size_t n = std::min(left, size * items);
    std::memcpy(buffer, self->bytes->data() + self->position, n);
    self->position += n;
    return n;
  }
  // Lets curl rewind the part when it has to send the body again. Only absolute offsets from 0 up
  // to and including the size are accepted.
  static int seek(void* arg, curl_off_t offset, int origin) {
    auto* self = static_cast<UploadSource*>(arg);
    if (origin != SEEK_SET || offset < 0 ||
        static_cast<std::size_t>(offset) > self->bytes->size()) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    self->position = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }
};

std::string timed_out(std::chrono::milliseconds limit, const char* what) {
  return "Operation timed out after " + std::to_string(limit.count()) + " milliseconds " + what;
}

}  // namespace

namespace detail {

// Member order matters for destruction: `easy` comes after `multi`, so it is cleaned up first.
struct HttpSession {
  HttpLimits limits;
  CurlMulti multi;
  http::CurlEasy easy;

  // The transfer in progress (or the last one). Only one exists at a time.
  std::uint64_t transfer = 0;
  // True while `easy` is in `multi`; keeps detach() from removing it twice.
  bool attached = false;
  bool head_done = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::string failure;  // set when we gave up on the transfer ourselves
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::optional<Clock::time_point> ready_at;  // connection ready, request about to go out
  std::string body;
  // Bytes of `body` before this index were already handed out; equal to body.size() means nothing
  // is waiting.
  std::size_t body_read = 0;

  // What the transfer reads from while it runs.
  HttpRequest request;
  // curl borrows this list without copying it, so it has to outlive the transfer.
  http::CurlSlist headers;
  http::CurlMime mime;
  // Held by pointer, so the addresses given to curl stay valid when the vector grows.
  std::vector<std::unique_ptr<UploadSource>> uploads;

  std::shared_ptr<CancelToken> cancel;
  std::uint64_t waker = 0;

  // The waker holds the raw multi handle, so it is removed before that handle is freed.
  ~HttpSession() {
    if (cancel) cancel->remove_waker(waker);
    detach();
  }

  // Taking an unfinished transfer out of the multi handle stops it. Repeated calls do nothing.
  void detach() {
    if (attached) {
      curl_multi_remove_handle(multi.get(), easy.get());
      attached = false;
    }
  }

  // Leaves `result` untouched, so callers must look at `failure` as well to see that the transfer
  // went wrong.
  void give_up(std::string why) {
    failure = std::move(why);
    finished = true;
    detach();
  }

  std::string error_text() const {
    if (!failure.empty()) return failure;
    return http::describe_curl_error(result, error_buffer);
  }

  // Drives the transfer until `ready()` holds, the transfer ends, or `deadline` passes.
  template <typename Ready>
  Status pump(Ready ready, std::optional<Clock::time_point> (HttpSession::*deadline)() const,
              std::chrono::milliseconds limit, const char* timeout_what) {
    // Success here means only that waiting is over: a transfer that ended with a curl error also
    // returns success, and the caller has to check `result`. Cancellation, a passed deadline and
    // multi-handle errors come back as failures.
    while (true) {
      if (cancel && cancel->cancelled()) {
        give_up("cancelled");
        return fail(failure);
      }
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
        give_up(curl_multi_strerror(mc));
        return fail(failure);
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy.get()) {
          finished = true;
          // The result is copied before detach(), because removing the handle invalidates `msg`.
          result = msg->data.result;
          detach();
        }
      }
      // Checked after curl has worked and before the deadline, so data that just arrived beats a
      // timeout.
      if (ready() || finished) return {};
      int wait_ms = 1000;
      if (auto until = (this->*deadline)()) {
        const auto now = Clock::now();
        if (now >= *until) {
          give_up(timed_out(limit, timeout_what));
          return fail(failure);
        }
        // Rounds up so the wait never ends just short of the deadline: 250.3 ms left waits 251,
        // while 30000 ms left is cut to 1000 and the loop comes round again.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left, 1, 1000));
      }
      if (CURLMcode mc = curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
          mc != CURLM_OK) {
        give_up(curl_multi_strerror(mc));
        return fail(failure);
      }
    }
  }

  std::optional<Clock::time_point> head_deadline() const {
    if (!ready_at) return std::nullopt;  // still connecting: curl's connect limit applies
    return *ready_at + limits.head;
  }

  // Counts from the start of the current read(), which sets body_wait_started before pumping; it
  // limits one wait, not the whole body.
  std::optional<Clock::time_point> body_deadline() const {
    return body_wait_started + limits.body_wait;
  }
  Clock::time_point body_wait_started;

  // curl calls this once per header line, and the blank line closes a head. After "100 Continue"
  // the code is 100 and waiting goes on; the blank line after a 200 sets head_done. Returning less
  // than `n` would abort the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t items, void* arg) {
    auto* s = static_cast<HttpSession*>(arg);
    const std::size_t n = size * items;
    const std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(s->easy.get(), CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) s->head_done = true;  // 1xx heads are followed by the real one
    }
    return n;
  }

  // May already run while post() waits for the head; the bytes then stay in the buffer for the
  // first read().
  static std::size_t on_body(char* data, std::size_t size, std::size_t items, void* arg) {
    auto* s = static_cast<HttpSession*>(arg);
    const std::size_t n = size * items;
    s->head_done = true;
    // Everything was consumed, so the buffer restarts instead of growing with the whole body.
    if (s->body_read == s->body.size()) {
      s->body.clear();
      s->body_read = 0;
    }
    s->body.append(data, n);
    return n;
  }

  // curl calls this when the connection is ready and before the request is sent, which starts the
  // clock for head_deadline().
  static int on_ready(void* arg, char*, char*, int, int) {
    static_cast<HttpSession*>(arg)->ready_at = Clock::now();
    return CURL_PREREQFUNC_OK;
  }
};

}  // namespace detail

// ---------------------------------------------------------------- client

Result<HttpClient> HttpClient::create(HttpLimits limits, std::shared_ptr<CancelToken> cancel) {
  http::ensure_curl_initialized();
  // Shared, so a response can still be read after its client is gone.
  auto session = std::make_shared<detail::HttpSession>();
  session->limits = limits;
  session->multi.reset(curl_multi_init());
  session->easy.reset(curl_easy_init());
  if (!session->multi || !session->easy) return fail("failed to initialize the HTTP client");
  if (cancel) {
    // Wakes the wait in pump(), which then sees the flag.
    session->waker =
        cancel->add_waker([multi = session->multi.get()] { curl_multi_wakeup(multi); });
    session->cancel = std::move(cancel);
  }
  return HttpClient(std::move(session));
}

Result<HttpResponse> HttpClient::post(HttpRequest request) {
  // Header values come from the server (tokens, keys): a line break in one would smuggle in
  // headers of its own, so such a request is never sent.
  for (const auto& [name, value] : request.headers) {
    // The explicit length 3 makes the NUL part of the searched set; a plain C string would stop
    // before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail("invalid value for HTTP header `" + name + "`");
    }
  }
  detail::HttpSession& s = *session_;
  // Has to come before the resets below, which free the headers, form and sources an unfinished
  // transfer still uses.
  s.detach();
  // From here on, older responses fail to read and their destructors leave the new transfer alone.
  ++s.transfer;
  s.head_done = false;
  s.finished = false;
  s.result = CURLE_OK;
  s.failure.clear();
  s.error_buffer[0] = '\0';
  s.ready_at.reset();
  s.body.clear();
  s.body_read = 0;
  s.headers.reset();
  s.mime.reset();
  s.uploads.clear();
  // Moved into the session before any pointer is taken, since curl reads the body from here after
  // this call returns.
  s.request = std::move(request);

  CURL* h = s.easy.get();
  curl_easy_reset(h);  // options only; the pool lives in the multi handle and stays
  curl_easy_setopt(h, CURLOPT_URL, s.request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for timeouts, as they would affect the whole process and its
  // other threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, s.error_buffer);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.limits.connect.count()));
  // Servers are always checked against the system's trusted roots.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate match the host name.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &detail::HttpSession::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &detail::HttpSession::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &detail::HttpSession::on_ready);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &s);

  http::append_header(s.headers, "Accept: */*");
  // Without this curl holds large uploads back for a "100 Continue" that some servers never send.
  http::append_header(s.headers, "Expect:");
  for (const auto& [name, value] : s.request.headers)
    http::append_header(s.headers, name + ": " + value);

  if (auto* json = std::get_if<JsonBody>(&s.request.body)) {
    http::append_header(s.headers, "Content-Type: application/json");
    // The explicit size lets the text hold NUL bytes. POSTFIELDS does not copy, so the text must
    // stay in `s.request`.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json->text.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, json->text.data());
  } else {
    auto& form = std::get<MultipartBody>(s.request.body);
    s.mime.reset(curl_mime_init(h));
    if (!s.mime) return fail("failed to build the multipart body");
    for (const FormPart& part : form.parts) {
      curl_mimepart* p = curl_mime_addpart(s.mime.get());
      if (!p) return fail("failed to build the multipart body");
      if (const auto* text = std::get_if<FormText>(&part)) {
        curl_mime_name(p, text->name.c_str());
        // Short text values are copied by curl, unlike the file bytes, which are pulled through
        // the callbacks.
        curl_mime_data(p, text->value.data(), text->value.size());
      } else {
        const auto& file = std::get<FormFile>(part);
        auto source = std::make_unique<UploadSource>();
        source->bytes = &file.bytes;
        curl_mime_name(p, file.name.c_str());
        curl_mime_filename(p, file.file_name.c_str());
        curl_mime_type(p, file.content_type.c_str());
        curl_mime_data_cb(p, static_cast<curl_off_t>(file.bytes.size()), &UploadSource::read,
                          &UploadSource::seek, nullptr, source.get());
        s.uploads.push_back(std::move(source));
      }
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, s.mime.get());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, s.headers.get());

  if (CURLMcode mc = curl_multi_add_handle(s.multi.get(), h); mc != CURLM_OK) {
    return fail(curl_multi_strerror(mc));
  }
  s.attached = true;

  auto waited = s.pump([&s] { return s.head_done; }, &detail::HttpSession::head_deadline,
                       s.limits.head, "waiting for the response");
  if (!waited) return fail(waited.error());
  // Covers a transfer that ended before any head, such as a refused connection. If the head
  // arrived and the transfer broke later, post() still succeeds and read() reports the error.
  if (!s.head_done && (s.result != CURLE_OK || !s.failure.empty())) return fail(s.error_text());
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  // The type is null without a Content-Type header; otherwise it is curl's memory and is copied
  // into the response.
  return HttpResponse(session_, s.transfer, status, content_type ? content_type : "");
}

// ---------------------------------------------------------------- response

HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;

// Stops the transfer only if it is still this response's own. A moved-from response has no session
// and does nothing.
HttpResponse::~HttpResponse() {
  if (session_ && session_->transfer == transfer_) session_->detach();
}

// `size` must be above 0, as a result of 0 means the end of the body.
Result<std::size_t> HttpResponse::read(char* out, std::size_t size) {
  if (!session_ || session_->transfer != transfer_) return fail("response is no longer available");
  detail::HttpSession& s = *session_;
  // Waits only when nothing is buffered and the transfer still runs.
  if (s.body_read == s.body.size() && !s.finished) {
    s.body_wait_started = Clock::now();
    auto waited =
        s.pump([&s] { return s.body_read < s.body.size(); }, &detail::HttpSession::body_deadline,
               s.limits.body_wait, "without receiving data");
    if (!waited) return fail(waited.error());
  }
  // Buffered bytes go out before any error is reported, so data received ahead of a broken
  // connection is not lost.
  if (s.body_read < s.body.size()) {
    const std::size_t n = std::min(size, s.body.size() - s.body_read);
    std::memcpy(out, s.body.data() + s.body_read, n);
    s.body_read += n;
    return n;
  }
  if (!s.failure.empty() || s.result != CURLE_OK) return fail(s.error_text());
  return std::size_t{0};
}

// A failure midway discards what was read so far. The wait limit applies to each read, so a slow
// but steady body may take longer in total.
Result<std::string> HttpResponse::read_to_string() {
  std::string all;
  char buffer[8192];
  while (true) {
    auto n = read(buffer, sizeof buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return all;
    all.append(buffer, *n);
  }
}

}  // namespace mirvo::cloud
