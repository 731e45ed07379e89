#pragma once
// RAII for libcurl handles, and the one place where CURLcode becomes text.
#include <curl/curl.h>

#include <memory>
#include <string>

namespace mirvo::http {

// curl_global_init once per process (thread-safe).
void ensure_curl_initialized();

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct CurlMimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using CurlMime = std::unique_ptr<curl_mime, CurlMimeDeleter>;

// Appends one header line, keeping ownership in `list`.
void append_header(CurlSlist& list, const std::string& line);

// A description of a failed transfer: curl's error buffer when filled, else the code's text.
std::string describe_curl_error(CURLcode code, const char* error_buffer);

}  // namespace mirvo::http
