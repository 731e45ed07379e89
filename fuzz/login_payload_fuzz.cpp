// The platform's login poll answer on arbitrary bytes: never crashes, and whatever it accepts
// comes back unchanged when written out as JSON and read again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/login/desktop_auth_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = mirvo::login::parse_desktop_auth_payload(bytes);
  if (!parsed) return 0;
  const auto& p = *parsed;
  (void)mirvo::login::is_incomplete(p);
  const mirvo::AuthConfig auth = mirvo::login::to_auth_config(p);
  if (auth.expires_at != p.expires_at || auth.user_email != p.user.email) std::abort();

  const nlohmann::json written = {
      {"state", p.state},
      {"access_token", p.access_token},
      {"refresh_token", p.refresh_token},
      {"expires_at", p.expires_at},
      {"token_type", p.token_type},
      {"supabase_url", p.supabase_url},
      {"supabase_publishable_key", p.supabase_publishable_key},
      {"transcribe_audio_url", p.transcribe_audio_url},
      {"user", {{"id", p.user.id}, {"email", p.user.email}}},
  };
  auto again = mirvo::login::parse_desktop_auth_payload(written.dump());
  if (!again || !(*again == p)) std::abort();
  return 0;
}
