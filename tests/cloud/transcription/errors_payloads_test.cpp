// The error type's user texts and the JSON payload decoding.
#include <gtest/gtest.h>

#include "cloud/payloads.h"
#include "cloud/transcription_error.h"

namespace mirvo::cloud {
namespace {

// Each row pairs an error with the exact text shown to the user. The first four rows have fixed
// Portuguese texts, while message() hands its argument through unchanged, and the last row holds
// that an empty message stays empty instead of gaining a default.
TEST(TranscriptionError, UserMessages) {
  const std::vector<std::pair<TranscriptionError, std::string>> cases = {
      {TranscriptionError::login_expired(), "Login expirado. Entre novamente."},
      {TranscriptionError::plan_required(), "Plano necessário para transcrever."},
      {TranscriptionError::no_speech(), "Nenhuma fala detectada."},
      {TranscriptionError::audio_too_long(), "Áudio maior que 30 minutos."},
      {TranscriptionError::message("stream ended before done event"),
       "stream ended before done event"},
      {TranscriptionError::message(""), ""},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.user_message(), text);
    // The app shows "Plano necessário" exactly for the plan error.
    EXPECT_EQ(error.user_message().find("Plano necessário") != std::string::npos,
              error.kind() == TranscriptionError::Kind::PlanRequired);
  }
}

// Both text payloads must keep "no text" apart from "some text": an absent key and an explicit
// null give nullopt, while a string of two spaces is a present value and comes back untrimmed.
TEST(Payloads, TextFieldsAbsentNullOrPresent) {
  // The last row carries an unknown id and a nested text of the wrong type. Decoding must skip
  // unknown keys whole, so the inner 1 neither replaces "olá" nor causes a type error.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"{}", std::nullopt},
      {"{\"text\": null}", std::nullopt},
      {"{\"text\": \"  \"}", "  "},
      {"{\"id\": 7, \"text\": \"olá\", \"extra\": {\"text\": 1}}", "olá"},
  };
  for (const auto& [json, text] : cases) {
    SCOPED_TRACE(json);
    auto chunk = parse_json<ChunkTranscriptionPayload>(json);
    ASSERT_TRUE(chunk.has_value()) << chunk.error();
    EXPECT_EQ(chunk->text, text);
    auto delta = parse_json<TextPayload>(json);
    ASSERT_TRUE(delta.has_value());
    EXPECT_EQ(delta->text, text);
  }
  auto error = parse_json<ErrorPayload>("{\"error\": \"sem créditos\"}");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->error, "sem créditos");
}

TEST(Payloads, RefreshResponseDecoding) {
  // The three required fields without their braces, so each case can add its own optional fields
  // before closing the object.
  const std::string tokens =
      R"("access_token": "a2", "refresh_token": "r2", "token_type": "bearer")";
  auto full = parse_json<RefreshResponse>(
      "{" + tokens +
      R"(, "expires_in": 3600, "expires_at": 1700000000, "user": {"id": "u", "email": null}})");
  ASSERT_TRUE(full.has_value()) << full.error();
  // The whole struct is compared, so a field decoded into the wrong member shows up too. The null
  // email inside the user object becomes nullopt while the user itself stays present.
  EXPECT_EQ(*full, (RefreshResponse{"a2", "r2", "bearer", 3600, 1700000000,
                                    RefreshUser{"u", std::nullopt}}));

  // A null user, a null expires_in and a missing expires_at must all decode to nullopt; optional
  // fields do not make the answer invalid.
  auto bare = parse_json<RefreshResponse>("{" + tokens + R"(, "user": null, "expires_in": null})");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ(*bare,
            (RefreshResponse{"a2", "r2", "bearer", std::nullopt, std::nullopt, std::nullopt}));

  // Rows name a fragment of the expected error. In the first row the object closes at character
  // 45, which is where the missing token_type is noticed. The 9223372036854775808 row is 2^63, one
  // more than an int64 can hold, so it must be refused and not wrapped to a negative time.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"access_token": "a2", "refresh_token": "r2"})",
       "missing field `token_type` at line 1 column 45"},
      {"{" + tokens + R"(, "expires_in": "3600"})", "invalid type: string \"3600\", expected i64"},
      {"{" + tokens + R"(, "expires_at": 1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {"{" + tokens + R"(, "expires_at": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`"},
      {"{" + tokens + R"(, "user": {"id": 5}})", "invalid type: integer `5`, expected a string"},
      {"{" + tokens + R"(, "user": "u"})", "invalid type: string \"u\", expected an object"},
      {R"({"access_token": null, "refresh_token": "r2", "token_type": "b"})",
       "invalid type: null, expected a string"},
      {"", "parse error at line 1, column 1"},
      {"null", "invalid type: null, expected an object"},
  };
  for (const auto& [json, expected] : bad) {
    SCOPED_TRACE(json);
    auto parsed = parse_json<RefreshResponse>(json);
    ASSERT_FALSE(parsed.has_value());
    // A substring search, because most rows leave out the position that the parser text may carry.
    EXPECT_NE(parsed.error().find(expected), std::string::npos) << parsed.error();
  }
}

// The token holds a quote, which must come out escaped as r\"1, and the object has no spaces after
// the colon. The refresh test compares the sent body with this same compact form.
TEST(Payloads, RefreshRequestIsCompactJson) {
  EXPECT_EQ(to_json(RefreshRequest{"r\"1"}), R"({"refresh_token":"r\"1"})");
}

}  // namespace
}  // namespace mirvo::cloud
