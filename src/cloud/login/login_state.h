#pragma once
// The random login state and the two URLs built from it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mirvo::login {

// Byte by byte over UTF-8: A-Z a-z 0-9 - . _ ~ stay, every other byte becomes %XX.
std::string percent_encode(std::string_view text);

// Fills `size` bytes at `out` with random bytes: 0, or the errno value of the failure.
using RandomSource = std::function<int(unsigned char* out, std::size_t size)>;
// getrandom(2), retried when interrupted or short.
int system_random(unsigned char* out, std::size_t size);

// 32 lowercase hex characters from 16 random bytes. The state is all that keeps another
// party from fetching the session from the poll URL, so there is no weaker stand-in: when
// the source fails, so does this, with "reading random bytes for the login state: " and
// the system's text.
Result<std::string> make_login_state(const RandomSource& random);
// The production form, from system_random.
Result<std::string> make_login_state();

struct LoginUrls {
  std::string page;  // opened in the browser
  std::string poll;  // polled by the app
};

// `platform_url` loses every trailing "/" before the paths are appended.
LoginUrls build_login_urls(std::string_view platform_url, std::string_view state);

}  // namespace mirvo::login
