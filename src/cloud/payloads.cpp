/*
 * Maps JSON texts to the payload structs and writes the refresh request. The parse_json
 * specialisations describe the fields they want in a table, let read_json_fields do the checking
 * and pass its error on unchanged. Three of them need just one optional string and share a helper.
 */
#include "payloads.h"

#include <nlohmann/json.hpp>

#include "json_fields.h"

namespace mirvo::cloud {

namespace {

// An absent or null field is a success holding an empty optional; only bad JSON or a wrong type is
// an error.
Result<std::optional<std::string>> single_optional_string(std::string_view text,
                                                          std::string_view field) {
  const JsonField fields[] = {{field, JsonType::String, false}};
  auto values = read_json_fields(text, fields);
  if (!values) return fail(values.error());
  return values->string(field);
}

}  // namespace

template <>
Result<TextPayload> parse_json<TextPayload>(std::string_view text) {
  auto value = single_optional_string(text, "text");
  if (!value) return fail(value.error());
  return TextPayload{std::move(*value)};
}

template <>
Result<ErrorPayload> parse_json<ErrorPayload>(std::string_view text) {
  auto value = single_optional_string(text, "error");
  if (!value) return fail(value.error());
  return ErrorPayload{std::move(*value)};
}

template <>
Result<ChunkTranscriptionPayload> parse_json<ChunkTranscriptionPayload>(std::string_view text) {
  auto value = single_optional_string(text, "text");
  if (!value) return fail(value.error());
  return ChunkTranscriptionPayload{std::move(*value)};
}

template <>
Result<RefreshResponse> parse_json<RefreshResponse>(std::string_view text) {
  // "user" is listed beside its two children because the reader requires the enclosing object to
  // have its own entry.
  static constexpr JsonField kFields[] = {
      {"access_token", JsonType::String, true}, {"refresh_token", JsonType::String, true},
      {"token_type", JsonType::String, true},   {"expires_in", JsonType::Integer, false},
      {"expires_at", JsonType::Integer, false}, {"user", JsonType::Object, false},
      {"user.id", JsonType::String, false},     {"user.email", JsonType::String, false},
  };
  auto values = read_json_fields(text, kFields);
  if (!values) return fail(values.error());
  RefreshResponse r;
  // These three are marked required, so the read has already failed if one was absent or null.
  // Making one optional in the table would leave this dereference without a value.
  r.access_token = *values->string("access_token");
  r.refresh_token = *values->string("refresh_token");
  r.token_type = *values->string("token_type");
  r.expires_in = values->integer("expires_in");
  r.expires_at = values->integer("expires_at");
  // Keeps a user object lacking both id and email apart from no user at all: the first gives a
  // RefreshUser with two empty optionals, the second leaves r.user unset.
  if (values->has_object("user")) {
    r.user = RefreshUser{values->string("user.id"), values->string("user.email")};
  }
  return r;
}

std::string to_json(const RefreshRequest& request) {
  nlohmann::json body = nlohmann::json::object();
  body["refresh_token"] = request.refresh_token;
  // The -1 selects output on one line. With the replace handler, invalid UTF-8 in the token
  // becomes U+FFFD instead of making dump throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace mirvo::cloud
