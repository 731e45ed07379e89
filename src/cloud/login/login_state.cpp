/*
 * Creates the random state that identifies one login and places it in the page and poll URLs.
 * Random bytes come through a replaceable source, are written as hex, and are percent-encoded when
 * the URLs are built, since a caller may supply a state of its own.
 */
#include "login_state.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace mirvo::login {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and the shift below would index
    // outside kHex. As unsigned it gives "%C3", and a space (0x20) gives "%20".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

int system_random(unsigned char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Without this, a zero-length read would make no progress and the loop would not end.
    if (n == 0) return EIO;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

Result<std::string> make_login_state(const RandomSource& random) {
  unsigned char bytes[16];
  if (const int error = random(bytes, sizeof bytes); error != 0) {
    return fail("reading random bytes for the login state: " +
                std::generic_category().message(error));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string state;
  state.reserve(32);
  for (const unsigned char b : bytes) {
    // High half first: 0x0A becomes "0a", so 16 bytes always give 32 characters.
    state += kHex[b >> 4];
    state += kHex[b & 0x0F];
  }
  return state;
}

Result<std::string> make_login_state() { return make_login_state(system_random); }

LoginUrls build_login_urls(std::string_view platform_url, std::string_view state) {
  // Only the view shrinks, so "host//" yields "host/desktop-code/..." with a single slash.
  std::string_view base = platform_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string encoded = percent_encode(state);
  LoginUrls urls;
  urls.page = std::string(base) + "/desktop-code/" + encoded;
  urls.poll = std::string(base) + "/api/desktop-login/poll?state=" + encoded;
  return urls;
}

}  // namespace mirvo::login
