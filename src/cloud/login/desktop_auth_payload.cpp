/*
 * Turns the JSON body of a completed browser login into a typed payload, then into the session the
 * application stores. Parsing checks that keys are present and have the right type, stops at the
 * first problem and hands its message up; empty strings pass. Emptiness is a separate question
 * that poll_once asks through is_incomplete once it has compared the state, and only then does it
 * convert the payload.
 */
#include "desktop_auth_payload.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace mirvo::login {

namespace {

using nlohmann::json;

// A JSON null counts as present but not as a string, so it gives the second error rather than
// "missing field".
Result<std::string> text_field(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_string()) return fail(std::string("field `") + key + "` is not a string");
  return it->get<std::string>();
}

Result<std::int64_t> integer_field(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  // nlohmann reports is_number_integer for both signed and unsigned storage, and its parser stores
  // non-negative literals as unsigned. This branch therefore takes the negative numbers.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    // 9223372036854775807 still fits and is returned; 9223372036854775808 falls through to the
    // error, as do strings and fractions such as 1.5.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
  }
  return fail(std::string("field `") + key + "` is not a signed 64-bit integer");
}

}  // namespace

Result<DesktopAuthPayload> parse_desktop_auth_payload(std::string_view body) {
  // With exceptions off, malformed text comes back as a discarded value, which has to be tested
  // before anything else.
  json root = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return fail("invalid JSON");
  if (!root.is_object()) return fail("expected a JSON object");

  DesktopAuthPayload payload;
  struct TextSlot {
    const char* key;
    std::string* target;
  };
  // Each slot points into the local payload, so the loop fills it in place. Table order decides
  // which error is reported when several fields are bad.
  const TextSlot texts[] = {
      {"state", &payload.state},
      {"access_token", &payload.access_token},
      {"refresh_token", &payload.refresh_token},
      {"token_type", &payload.token_type},
      {"supabase_url", &payload.supabase_url},
      {"supabase_publishable_key", &payload.supabase_publishable_key},
      {"transcribe_audio_url", &payload.transcribe_audio_url},
  };
  for (const auto& slot : texts) {
    auto value = text_field(root, slot.key);
    if (!value) return fail(value.error());
    *slot.target = std::move(*value);
  }
  auto expires_at = integer_field(root, "expires_at");
  if (!expires_at) return fail(expires_at.error());
  payload.expires_at = *expires_at;

  const auto user = root.find("user");
  if (user == root.end()) return fail("missing field `user`");
  if (!user->is_object()) return fail("field `user` is not an object");
  // The nested errors name only `id` or `email`, without the `user` prefix.
  auto id = text_field(*user, "id");
  if (!id) return fail(id.error());
  auto email = text_field(*user, "email");
  if (!email) return fail(email.error());
  payload.user.id = std::move(*id);
  payload.user.email = std::move(*email);
  return payload;
}

// Leaves out state, which the poller has already compared with its own, and expires_at, which has
// no empty form.
bool is_incomplete(const DesktopAuthPayload& p) {
  return p.access_token.empty() || p.refresh_token.empty() || p.token_type.empty() ||
         p.supabase_url.empty() || p.supabase_publishable_key.empty() ||
         p.transcribe_audio_url.empty() || p.user.id.empty() || p.user.email.empty();
}

// Drops state, which matters only while the login is being matched.
AuthConfig to_auth_config(const DesktopAuthPayload& p) {
  AuthConfig auth;
  auth.access_token = p.access_token;
  auth.refresh_token = p.refresh_token;
  auth.expires_at = p.expires_at;
  auth.token_type = p.token_type;
  auth.user_id = p.user.id;
  auth.user_email = p.user.email;
  auth.supabase_url = p.supabase_url;
  auth.supabase_publishable_key = p.supabase_publishable_key;
  auth.transcribe_audio_url = p.transcribe_audio_url;
  return auth;
}

}  // namespace mirvo::login
