#include "login_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/fd.h"
#include "base/io.h"
#include "core/executor.h"

namespace mirvo::login {

namespace {

// Reads exactly `size` bytes of `device`; false on any shortfall.
bool read_device(const std::string& device, unsigned char* out, std::size_t size) {
  const UniqueFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
  return fd && read_exactly(fd.get(), out, size);
}

std::string hex_of(std::uint64_t value) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
  return buffer;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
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

std::string login_state_from_clock(std::int64_t unix_nanos, std::int64_t pid) {
  const auto nanos = static_cast<std::uint64_t>(unix_nanos < 0 ? 0 : unix_nanos);
  return hex_of(nanos) + hex_of(static_cast<std::uint64_t>(pid < 0 ? 0 : pid));
}

std::string make_login_state(const std::string& random_device, std::int64_t unix_nanos,
                             std::int64_t pid) {
  unsigned char bytes[16];
  if (!read_device(random_device, bytes, sizeof bytes)) {
    return login_state_from_clock(unix_nanos, pid);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string state;
  state.reserve(32);
  for (const unsigned char b : bytes) {
    state += kHex[b >> 4];
    state += kHex[b & 0x0F];
  }
  return state;
}

std::string make_login_state() {
  return make_login_state("/dev/urandom", system_clock().unix_nanos(),
                          static_cast<std::int64_t>(::getpid()));
}

LoginUrls build_login_urls(std::string_view platform_url, std::string_view state) {
  std::string_view base = platform_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string encoded = percent_encode(state);
  LoginUrls urls;
  urls.page = std::string(base) + "/desktop-code/" + encoded;
  urls.poll = std::string(base) + "/api/desktop-login/poll?state=" + encoded;
  return urls;
}

}  // namespace mirvo::login
