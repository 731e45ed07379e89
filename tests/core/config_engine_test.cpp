// The "engine" object of the configuration file: an OpenAI-compatible engine of the user's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app_harness.h"
#include "core/config.h"

namespace mirvo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// What save writes for a configuration without an engine. All five keys appear even when the file
// that was loaded had only platform_url.
constexpr const char* kPlatformOnlyFile =
    "{\n"
    "  \"trigger\": \"fn\",\n"
    "  \"auth\": null,\n"
    "  \"platform_url\": \"https://app.example.com\",\n"
    "  \"onboarding_version\": 0,\n"
    "  \"onboarding_completed_at\": null\n"
    "}";

// The engine comes last, after the platform keys. The prompt has two layers of escaping here: the
// file itself holds \"PTT\", and the value in memory has bare quotes.
constexpr const char* kEngineFile =
    "{\n"
    "  \"trigger\": \"fn\",\n"
    "  \"auth\": null,\n"
    "  \"platform_url\": \"https://app.example.com\",\n"
    "  \"onboarding_version\": 0,\n"
    "  \"onboarding_completed_at\": null,\n"
    "  \"engine\": {\n"
    "    \"kind\": \"openai-compatible\",\n"
    "    \"base_url\": \"https://api.example.com/v1\",\n"
    "    \"api_key\": \"sk-secret-1\",\n"
    "    \"model\": \"whisper-1\",\n"
    "    \"language\": \"pt\",\n"
    "    \"prompt\": \"Mirvo, \\\"PTT\\\"\",\n"
    "    \"stream\": true\n"
    "  }\n"
    "}";

// The value in memory that matches kEngineFile and the "every field" row; a change in one of the
// three needs the same change in the others.
EngineConfig full_engine() {
  EngineConfig e;
  e.base_url = "https://api.example.com/v1";
  e.api_key = "sk-secret-1";
  e.model = "whisper-1";
  e.language = "pt";
  e.prompt = "Mirvo, \"PTT\"";
  e.stream = true;
  return e;
}

// Only the address differs from a default-made configuration, just as the test files name only
// platform_url, so a stray change to another field breaks the comparison.
AppConfig base_config() {
  AppConfig c;
  c.platform_url = "https://app.example.com";
  return c;
}

// A file whose "engine" holds `engine_json`.
std::string file_with_engine(const std::string& engine_json) {
  return R"({"platform_url": "https://app.example.com", "engine": )" + engine_json + "}";
}

// Runs each engine object through both AppConfig::load and parse_engine. The first shows what ends
// up in the configuration, the second gives the exact reason for a refusal, which load does not
// pass on.
TEST(ConfigEngine, TableOfEngineObjects) {
  struct Case {
    const char* name;
    std::string engine_json;
    // The two levels keep three outcomes apart. An empty outer value is a parse error, a set outer
    // value with an empty inner one means the text was accepted and selects the platform, and both
    // set means an engine was read.
    std::optional<std::optional<EngineConfig>> expected;  // none: a parse error
    std::string error;                                    // the parser's text for a parse error
  };
  EngineConfig minimal;
  minimal.base_url = "http://127.0.0.1:8080/v1";
  minimal.model = "base";
  // The two required fields without braces, so that a row can put them before or after the field
  // it is about.
  const std::string min_fields = R"("base_url": "http://127.0.0.1:8080/v1", "model": "base")";
  // Required and optional fields treat null differently: a null base_url is a type error, while a
  // null api_key, language, prompt or stream counts as unset. With kind mirvo the other fields are
  // not checked, so its base_url of 5 passes. In the duplicate row both models are valid strings,
  // so the repetition alone is the error.
  const Case cases[] = {
      {"every field",
       R"({"kind": "openai-compatible", "base_url": "https://api.example.com/v1",
           "api_key": "sk-secret-1", "model": "whisper-1", "language": "pt",
           "prompt": "Mirvo, \"PTT\"", "stream": true})",
       std::optional(full_engine()), ""},
      {"only the required fields: no key, no language or prompt, stream off",
       R"({"kind": "openai-compatible", )" + min_fields + "}", std::optional(minimal), ""},
      {"optional fields null",
       R"({"kind": "openai-compatible", )" + min_fields +
           R"(, "api_key": null, "language": null, "prompt": null,
                                   "stream": null})",
       std::optional(minimal), ""},
      {"unknown keys ignored", R"({"kind": "openai-compatible", "timeout": 5, )" + min_fields + "}",
       std::optional(minimal), ""},
      {"kind mirvo is the platform", R"({"kind": "mirvo", "base_url": 5})",
       std::optional(std::optional<EngineConfig>()), ""},
      {"null is the platform", "null", std::optional(std::optional<EngineConfig>()), ""},
      {"unknown kind", R"({"kind": "whisper", )" + min_fields + "}", std::nullopt,
       "unknown engine kind `whisper`"},
      {"kind missing", "{" + min_fields + "}", std::nullopt, "missing field `kind`"},
      {"base_url missing", R"({"kind": "openai-compatible", "model": "base"})", std::nullopt,
       "missing field `base_url`"},
      {"model missing", R"({"kind": "openai-compatible", "base_url": "http://h/v1"})", std::nullopt,
       "missing field `model`"},
      {"kind not a string", R"({"kind": 1, )" + min_fields + "}", std::nullopt,
       "invalid type for `kind`, expected a string"},
      {"base_url not a string",
       R"({"kind": "openai-compatible", "base_url": ["h"], "model": "base"})", std::nullopt,
       "invalid type for `base_url`, expected a string"},
      {"base_url null", R"({"kind": "openai-compatible", "base_url": null, "model": "base"})",
       std::nullopt, "invalid type for `base_url`, expected a string"},
      {"api_key a number", R"({"kind": "openai-compatible", "api_key": 7, )" + min_fields + "}",
       std::nullopt, "invalid type for `api_key`, expected a string"},
      {"language an object", R"({"kind": "openai-compatible", "language": {}, )" + min_fields + "}",
       std::nullopt, "invalid type for `language`, expected a string"},
      {"prompt a bool", R"({"kind": "openai-compatible", "prompt": true, )" + min_fields + "}",
       std::nullopt, "invalid type for `prompt`, expected a string"},
      {"stream a string", R"({"kind": "openai-compatible", "stream": "true", )" + min_fields + "}",
       std::nullopt, "invalid type for `stream`, expected a boolean"},
      {"stream a number", R"({"kind": "openai-compatible", "stream": 1, )" + min_fields + "}",
       std::nullopt, "invalid type for `stream`, expected a boolean"},
      {"not an object", R"("openai-compatible")", std::nullopt,
       "invalid type for `engine`, expected an object"},
      {"a key given twice",
       R"({"kind": "openai-compatible", "model": "a", "model": "b", "base_url": "h"})",
       std::nullopt, "duplicate field `model`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per row keeps one row's file from being read by the next.
    TempDir dir;
    const auto path = dir.path() / "config.json";
    write_file(path, file_with_engine(c.engine_json));
    auto loaded = AppConfig::load(path);
    auto parsed = parse_engine(c.engine_json);
    if (c.expected) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error();
      AppConfig expected = base_config();
      // This assigns the inner optional, so for a platform row the expected engine is unset rather
      // than an empty EngineConfig.
      expected.engine = *c.expected;
      EXPECT_EQ(*loaded, expected);
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, *c.expected);
    } else {
      // The file's own wording, as for every other parse error; the cause names the field.
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error(), "parsing " + path.string());
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(ConfigEngine, WithoutAnEngineTheFileIsExactlyThePlatformOnlyOne) {
  // Absent, kind "mirvo" and null all save the bytes a platform-only app always wrote.
  for (const char* engine : {"", R"(, "engine": {"kind": "mirvo"})", R"(, "engine": null)"}) {
    SCOPED_TRACE(engine);
    TempDir dir;
    const auto path = dir.path() / "config.json";
    write_file(path, std::string(R"({"platform_url": "https://app.example.com")") + engine + "}");
    auto loaded = AppConfig::load(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_FALSE(loaded->engine.has_value());
    // Saving over the file just read shows that the engine key, where there was one, is dropped
    // and not written back as null.
    ASSERT_TRUE(loaded->save(path).has_value());
    EXPECT_EQ(read_file(path), kPlatformOnlyFile);
  }
}

TEST(ConfigEngine, SavedExactlyAndReadBackWithTheKeyInA0600File) {
  TempDir dir;
  // The "Mirvo Recorder" folder does not exist yet, so the first save has to create it.
  const auto path = dir.path() / "Mirvo Recorder" / "config.json";
  AppConfig c = base_config();
  c.engine = full_engine();
  ASSERT_TRUE(c.save(path).has_value());
  EXPECT_EQ(read_file(path), kEngineFile);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file type bits and keeps the permissions along with setuid, setgid and
  // sticky, so none of those may be set either. The API key is stored as plain text, hence access
  // for the owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto loaded = AppConfig::load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // The comparison also covers the quotes in the prompt, which must lose their escaping on the way
  // back.
  EXPECT_EQ(*loaded, c);

  // Unset optional texts are left out of the file and read back unset.
  c.engine->api_key.clear();
  c.engine->language.clear();
  c.engine->prompt.clear();
  c.engine->stream = false;
  ASSERT_TRUE(c.save(path).has_value());
  const std::string bytes = read_file(path);
  // Searching the whole text for the key names works because none of the values left in the file
  // contains these words.
  EXPECT_EQ(bytes.find("api_key"), std::string::npos);
  EXPECT_EQ(bytes.find("language"), std::string::npos);
  EXPECT_EQ(bytes.find("prompt"), std::string::npos);
  loaded = AppConfig::load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // An absent key must read back as an empty string, otherwise the reloaded configuration would
  // differ from the one saved.
  EXPECT_EQ(*loaded, c);
}

// Builds the configuration up one field at a time, so each expectation depends on the step just
// before it. There is no session until the end, which means the first positive answer comes from
// the engine alone.
TEST(ConfigEngine, ReadinessNeedsAUrlAndAModelOrASession) {
  AppConfig c = base_config();
  EXPECT_FALSE(ready_to_transcribe(c));
  // An engine object that is present but empty does not count as configured.
  c.engine = EngineConfig{};
  EXPECT_FALSE(engine_configured(c));
  c.engine->base_url = "http://127.0.0.1:8080/v1";
  EXPECT_FALSE(engine_configured(c)) << "no model";
  c.engine->model = "base";
  EXPECT_TRUE(engine_configured(c));
  EXPECT_TRUE(ready_to_transcribe(c));
  // An engine makes transcription possible without making the user logged in; the two questions
  // stay separate.
  EXPECT_FALSE(is_logged_in(c));
  // With the engine removed, the session has to be enough by itself.
  c.engine.reset();
  c.auth = testing::full_session();
  EXPECT_TRUE(ready_to_transcribe(c));
}

}  // namespace
}  // namespace mirvo
