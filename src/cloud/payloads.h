#pragma once
// The JSON payloads of the transcription endpoint and of the session refresh.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mirvo::cloud {

// Data of "delta" and "transcription" events.
struct TextPayload {
  std::optional<std::string> text;
  bool operator==(const TextPayload&) const = default;
};

// Data of "error" events.
struct ErrorPayload {
  std::optional<std::string> error;
  bool operator==(const ErrorPayload&) const = default;
};

// The whole body of the answer to a chunk upload.
struct ChunkTranscriptionPayload {
  std::optional<std::string> text;
  bool operator==(const ChunkTranscriptionPayload&) const = default;
};

// The body sent to the token endpoint.
struct RefreshRequest {
  std::string refresh_token;
};

struct RefreshUser {
  std::optional<std::string> id;
  std::optional<std::string> email;
  bool operator==(const RefreshUser&) const = default;
};

// The token endpoint's answer; fields not listed here are ignored.
struct RefreshResponse {
  std::string access_token;
  std::string refresh_token;
  std::string token_type;
  std::optional<std::int64_t> expires_in;
  std::optional<std::int64_t> expires_at;
  std::optional<RefreshUser> user;
  bool operator==(const RefreshResponse&) const = default;
};

// Parses a JSON text into a payload; the error is the parser's message, which names the
// line and column. Defined for the payload types above.
template <typename T>
Result<T> parse_json(std::string_view text);

template <>
Result<TextPayload> parse_json<TextPayload>(std::string_view text);
template <>
Result<ErrorPayload> parse_json<ErrorPayload>(std::string_view text);
template <>
Result<ChunkTranscriptionPayload> parse_json<ChunkTranscriptionPayload>(std::string_view text);
template <>
Result<RefreshResponse> parse_json<RefreshResponse>(std::string_view text);

// Compact JSON: {"refresh_token":"..."}.
std::string to_json(const RefreshRequest& request);

}  // namespace mirvo::cloud
