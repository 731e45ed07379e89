#pragma once
// Shared pieces of the fault tests: event-stream text, sessions, and how long things took.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/config.h"

namespace mirvo::hardening {

inline std::string sse_event(std::string_view event, std::string_view data) {
  return "event: " + std::string(event) + "\ndata: " + std::string(data) + "\n\n";
}

// A session that needs no refresh, pointed at `transcribe_url`.
inline AuthConfig fresh_session(const std::string& transcribe_url) {
  AuthConfig auth;
  auth.access_token = "access-token";
  auth.refresh_token = "refresh-token";
  auth.expires_at = unix_now() + 3600;
  auth.token_type = "bearer";
  auth.user_id = "user";
  auth.user_email = "user@example.com";
  auth.supabase_url = "http://127.0.0.1:9";
  auth.supabase_publishable_key = "key";
  auth.transcribe_audio_url = transcribe_url;
  return auth;
}

// One line per fault with what the client did and how long it took to give up; the issue
// note's table is collected from these lines.
inline void report_timing(std::string_view fault, std::string_view outcome,
                          std::chrono::steady_clock::duration took) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  std::printf("[fault] %.*s | %.*s | %lld ms\n", static_cast<int>(fault.size()), fault.data(),
              static_cast<int>(outcome.size()), outcome.data(), static_cast<long long>(ms));
  std::fflush(stdout);
}

}  // namespace mirvo::hardening
