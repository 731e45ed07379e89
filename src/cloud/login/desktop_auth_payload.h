#pragma once
// The JSON object the platform answers once the browser login has completed.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/result.h"

namespace mirvo::login {

struct DesktopAuthUser {
  std::string id;
  std::string email;
  bool operator==(const DesktopAuthUser&) const = default;
};

struct DesktopAuthPayload {
  std::string state;
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;
  std::string token_type;
  std::string supabase_url;
  std::string supabase_publishable_key;
  std::string transcribe_audio_url;
  DesktopAuthUser user;
  bool operator==(const DesktopAuthPayload&) const = default;
};

// All nine fields (and both user fields) required with their JSON types; other keys
// are ignored. The error is the parser's description.
Result<DesktopAuthPayload> parse_desktop_auth_payload(std::string_view body);

// True when one of the texts the session cannot work without is empty.
bool is_incomplete(const DesktopAuthPayload& payload);

// The stored session; "expires_at" is taken as is, even when it lies in the past.
AuthConfig to_auth_config(const DesktopAuthPayload& payload);

}  // namespace mirvo::login
