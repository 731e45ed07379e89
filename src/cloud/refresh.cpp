/*
 * Exchanges a session's refresh token for a new session with one POST. Every failure is returned
 * as a TranscriptionError, and the session passed in is left unchanged, so the caller has to keep
 * the returned one.
 */
#include "refresh.h"

#include "cloud/http/http_status.h"
#include "cloud/payloads.h"

namespace mirvo::cloud {

namespace {

// Clamps instead of overflowing: INT64_MAX plus 1 stays INT64_MAX. Overflow needs both operands to
// have the same sign, so the sign of b tells which end was passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

}  // namespace

std::string refresh_url(const std::string& supabase_url) {
  std::string base = supabase_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/auth/v1/token?grant_type=refresh_token";
}

TranscriptionResult<AuthConfig> refresh_auth(HttpClient& client, const AuthConfig& session) {
  HttpRequest request;
  request.url = refresh_url(session.supabase_url);
  request.headers.emplace_back("apikey", session.supabase_publishable_key);
  request.body = JsonBody{to_json(RefreshRequest{session.refresh_token})};

  auto response = client.post(std::move(request));
  if (!response) return failed(TranscriptionError::message(response.error()));
  const long status = response->status();
  // Must come before the general range check, which would turn an expired login into a plain
  // message.
  if (status == 400 || status == 401) return failed(TranscriptionError::login_expired());
  if (status < 200 || status > 299) {
    return failed(
        TranscriptionError::message("refresh failed with status " + http::status_text(status)));
  }
  auto body = response->read_to_string();
  if (!body) return failed(TranscriptionError::message(body.error()));
  auto parsed = parse_json<RefreshResponse>(*body);
  if (!parsed) {
    return failed(TranscriptionError::message("error decoding response body: " + parsed.error()));
  }

  const RefreshResponse& r = *parsed;
  // Starting from a copy keeps what the answer does not carry, such as the Supabase and
  // transcription URLs, and the old user id or email when the answer omits them.
  AuthConfig next = session;
  next.access_token = r.access_token;
  next.refresh_token = r.refresh_token;
  next.token_type = r.token_type;
  if (r.user) {
    if (r.user->id) next.user_id = *r.user->id;
    if (r.user->email) next.user_email = *r.user->email;
  }
  // An absolute expiry wins over a relative one. With neither, the token is taken to last an hour:
  // at unix time 1000 the result is 4600.
  if (r.expires_at) {
    next.expires_at = *r.expires_at;
  } else {
    next.expires_at = saturating_add(unix_now(), r.expires_in.value_or(3600));
  }
  return next;
}

}  // namespace mirvo::cloud
