#pragma once
// Renewing the access token against the Supabase token endpoint.
#include "cloud/http_client.h"
#include "cloud/transcription_error.h"
#include "core/config.h"

namespace mirvo::cloud {

// One refresh with the refresh token of `session`; returns the new session.
// 400/401 -> LoginExpired; other failures -> Message.
TranscriptionResult<AuthConfig> refresh_auth(HttpClient& client, const AuthConfig& session);

// "<supabase_url without trailing slashes>/auth/v1/token?grant_type=refresh_token"
std::string refresh_url(const std::string& supabase_url);

}  // namespace mirvo::cloud
