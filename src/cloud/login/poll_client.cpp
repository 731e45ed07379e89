/*
 * Wraps one curl handle for repeated GET requests from the polling loop. create sets the options
 * that stay the same for every poll, and get sets those tied to a single call and clears the
 * pointers to its locals afterwards. The client owns the header list and shares the cancel token
 * because curl keeps only raw pointers to both.
 */
#include "poll_client.h"

namespace mirvo::login {

namespace {

// curl may deliver a body in several pieces, so each is appended. Returning anything but the full
// byte count would make curl abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// curl asks at least once a second; a non-zero answer aborts the transfer.
int abort_when_cancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const CancelToken*>(user);
  return cancel != nullptr && cancel->cancelled() ? 1 : 0;
}

}  // namespace

Result<std::unique_ptr<PollClient>> PollClient::create(std::chrono::milliseconds request_timeout,
                                                       std::shared_ptr<CancelToken> cancel) {
  http::ensure_curl_initialized();
  http::CurlEasy handle(curl_easy_init());
  if (!handle) return fail("curl_easy_init failed");
  http::CurlSlist headers;
  http::append_header(headers, "Accept: */*");
  http::append_header(headers, "Cache-Control: no-store");
  if (!headers) return fail("curl_slist_append failed");

  CURL* h = handle.get();
  // NOSIGNAL keeps curl from using signals for timeouts, which matters off the main thread.
  // Redirects are not followed, so a 3xx reaches poll_once as a status and is retried. The cancel
  // callback runs only because NOPROGRESS is switched off.
  const CURLcode codes[] = {
      curl_easy_setopt(h, CURLOPT_USERAGENT, "MirvoRecorder/0.1"),
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()),
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request_timeout.count())),
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L),
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"),
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body),
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abort_when_cancelled),
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, static_cast<void*>(cancel.get())),
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L),
  };
  for (const CURLcode code : codes) {
    if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  }
  return std::unique_ptr<PollClient>(
      new PollClient(std::move(handle), std::move(headers), std::move(cancel)));
}

Result<PollResponse> PollClient::get(const std::string& url) {
  CURL* h = handle_.get();
  PollResponse response;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  const CURLcode code = curl_easy_perform(h);
  // The handle outlives this call, so it must not keep pointers to the local buffer and body.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  // An HTTP error status is not a curl failure: a 500 is returned as a normal response for the
  // caller to judge. Any part of a body received before a failure is dropped.
  if (code != CURLE_OK) return fail(http::describe_curl_error(code, error));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace mirvo::login
