#pragma once
// The random login state and the two URLs built from it.
#include <cstdint>
#include <string>
#include <string_view>

namespace mirvo::login {

// Byte by byte over UTF-8: A-Z a-z 0-9 - . _ ~ stay, every other byte becomes %XX.
std::string percent_encode(std::string_view text);

// 32 lowercase hex characters from 16 bytes of `random_device`; when that cannot be
// read in full, the clock-and-pid form of login_state_from_clock.
std::string make_login_state(const std::string& random_device, std::int64_t unix_nanos,
                             std::int64_t pid);
// The production form: "/dev/urandom", the wall clock and this process.
std::string make_login_state();

// Hex of the nanoseconds (no leading zeros) followed directly by hex of the pid.
std::string login_state_from_clock(std::int64_t unix_nanos, std::int64_t pid);

struct LoginUrls {
  std::string page;  // opened in the browser
  std::string poll;  // polled by the app
};

// `platform_url` loses every trailing "/" before the paths are appended.
LoginUrls build_login_urls(std::string_view platform_url, std::string_view state);

}  // namespace mirvo::login
