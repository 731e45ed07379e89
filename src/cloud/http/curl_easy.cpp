/*
 * Initializes libcurl once and supports the handle wrappers with header appending and error texts.
 */
#include "curl_easy.h"

#include <mutex>

namespace mirvo::http {

void ensure_curl_initialized() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void append_header(CurlSlist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  // The grown list includes the old nodes, so ownership is released rather than freed; on failure
  // the old list stays.
  if (grown) {
    (void)list.release();
    list.reset(grown);
  }
}

std::string describe_curl_error(CURLcode code, const char* error_buffer) {
  if (error_buffer && *error_buffer) return error_buffer;
  return curl_easy_strerror(code);
}

}  // namespace mirvo::http
