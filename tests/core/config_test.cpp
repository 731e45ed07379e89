/*
 * Checks how the configuration is loaded, where its defaults and path come from, and how it is
 * saved. Loading runs through a table that pairs a file's text and the platform address variable
 * with the expected configuration or a parse error. Saving is compared byte for byte and then
 * loaded again, so the two directions check each other. The failure tests make folders, files or
 * size limits stand in the way and then look at what is left on disk. Environment variables, the
 * umask, signal handling and limits belong to the whole process, so each test that changes them
 * does so only around the call it is about.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "app_harness.h"
#include "support/env_guard.h"

namespace mirvo {
namespace {

using testing::EnvGuard;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Supplied by the build as a macro, so the expectations follow whatever address is built in.
constexpr const char* kBuiltInUrl = MIRVO_TEST_DEFAULT_PLATFORM_URL;
constexpr const char* kEnv = "MIRVO_PLATFORM_URL";

// Fixes the address of an expected configuration, which keeps the expectation independent of the
// environment variable under test.
AppConfig with_url(AppConfig c, std::string url) {
  c.platform_url = std::move(url);
  return c;
}

// What a stored session looks like when the file lacks its three endpoint keys: they read as empty
// strings, not as an error.
AuthConfig session_without_endpoints() {
  AuthConfig a = testing::full_session("ana@example.com");
  a.supabase_url.clear();
  a.supabase_publishable_key.clear();
  a.transcribe_audio_url.clear();
  return a;
}

constexpr const char* kAuthJson = R"({
  "access_token": "access-1", "refresh_token": "refresh-1", "expires_at": 1700003600,
  "token_type": "bearer", "user_id": "user-1", "user_email": "ana@example.com",
  "supabase_url": "https://auth.example.com", "supabase_publishable_key": "pk-1",
  "transcribe_audio_url": "https://app.example.com/api/transcribe"})";

// One file to load. The three optionals are independent, and an empty string is different from
// none: an empty file is a parse error, while no file gives the defaults.
struct LoadCase {
  const char* name;
  std::optional<std::string> file;    // none: no file at all
  std::optional<std::string> env;     // MIRVO_PLATFORM_URL; none: unset
  std::optional<AppConfig> expected;  // none: a parse error
};

// The parameter types match the widest values in the table, 65535 for the key and 2^64 - 1 for the
// modifiers, so neither is cut short on its way into the expectation.
AppConfig hotkey_config(std::uint16_t key, std::uint64_t mods, std::string url) {
  AppConfig c;
  c.trigger = Hotkey{key, mods};
  c.platform_url = std::move(url);
  return c;
}

// Builds the expected configurations first and then the rows that share them. Most rows set the
// variable to an address that no file mentions, so it is visible whether an address came from the
// file or from the variable.
std::vector<LoadCase> load_cases() {
  const std::string env_url = "https://env.example.com";
  AppConfig defaults_env = with_url({}, env_url);
  AppConfig with_session = defaults_env;
  with_session.auth = testing::full_session();
  AppConfig no_endpoints = defaults_env;
  no_endpoints.auth = session_without_endpoints();
  // Negative times are kept as they are when read from a file; nothing clamps them to 0 on
  // loading.
  AppConfig negatives = with_url({}, "https://stored.example.com");
  negatives.auth = testing::full_session();
  negatives.auth->expires_at = -5;
  negatives.onboarding_version = 1;
  negatives.onboarding_completed_at = -7;

  // Several rows sit just past a limit: key_code 65536 is one above 16 bits, onboarding_version
  // 4294967296 is 2^32, and expires_at 9223372036854775808 is 2^63, one more than a signed 64-bit
  // number holds. Null is accepted for auth and onboarding_completed_at but not for platform_url.
  // A missing user_email or expires_at is an error, whereas missing endpoint keys are not.
  return {
      {"no file, variable set", std::nullopt, env_url, defaults_env},
      {"no file, variable empty", std::nullopt, "", with_url({}, "")},
      {"no file, variable unset", std::nullopt, std::nullopt, with_url({}, kBuiltInUrl)},
      {"empty object", "{}", env_url, defaults_env},
      {"empty object, variable unset", "{}", std::nullopt, with_url({}, kBuiltInUrl)},
      {"stored url wins over the variable", R"({"platform_url": "https://stored.example.com"})",
       env_url, with_url({}, "https://stored.example.com")},
      {"trigger string fn", R"({"trigger": "fn"})", env_url, defaults_env},
      {"trigger object fn null", R"({"trigger": {"fn": null}})", env_url, defaults_env},
      {"trigger string hotkey", R"({"trigger": "hotkey"})", env_url, std::nullopt},
      {"trigger unknown string", R"({"trigger": "globe"})", env_url, std::nullopt},
      {"trigger object with two keys",
       R"({"trigger": {"fn": null, "hotkey": {"key_code": 1, "modifiers": 0}}})", env_url,
       std::nullopt},
      {"hotkey", R"({"trigger": {"hotkey": {"key_code": 49, "modifiers": 1048576}}})", env_url,
       hotkey_config(49, 1048576, env_url)},
      {"hotkey largest values",
       R"({"trigger": {"hotkey": {"key_code": 65535, "modifiers": 18446744073709551615}}})",
       env_url, hotkey_config(65535, 18446744073709551615ull, env_url)},
      {"hotkey without modifiers", R"({"trigger": {"hotkey": {"key_code": 49}}})", env_url,
       std::nullopt},
      {"hotkey without key_code", R"({"trigger": {"hotkey": {"modifiers": 0}}})", env_url,
       std::nullopt},
      {"negative key_code", R"({"trigger": {"hotkey": {"key_code": -1, "modifiers": 0}}})", env_url,
       std::nullopt},
      {"key_code 65536", R"({"trigger": {"hotkey": {"key_code": 65536, "modifiers": 0}}})", env_url,
       std::nullopt},
      {"fractional key_code", R"({"trigger": {"hotkey": {"key_code": 49.5, "modifiers": 0}}})",
       env_url, std::nullopt},
      {"negative modifiers", R"({"trigger": {"hotkey": {"key_code": 49, "modifiers": -1}}})",
       env_url, std::nullopt},
      {"auth null", R"({"auth": null})", env_url, defaults_env},
      {"full auth", std::string(R"({"auth": )") + kAuthJson + "}", env_url, with_session},
      {"auth without the endpoint keys",
       R"({"auth": {"access_token": "access-1", "refresh_token": "refresh-1",
          "expires_at": 1700003600, "token_type": "bearer", "user_id": "user-1",
          "user_email": "ana@example.com"}})",
       env_url, no_endpoints},
      {"auth without user_email",
       R"({"auth": {"access_token": "a", "refresh_token": "r", "expires_at": 1,
          "token_type": "bearer", "user_id": "u"}})",
       env_url, std::nullopt},
      {"auth without expires_at",
       R"({"auth": {"access_token": "a", "refresh_token": "r", "token_type": "bearer",
          "user_id": "u", "user_email": "e"}})",
       env_url, std::nullopt},
      {"auth with a number for a string",
       R"({"auth": {"access_token": 5, "refresh_token": "r", "expires_at": 1,
          "token_type": "bearer", "user_id": "u", "user_email": "e"}})",
       env_url, std::nullopt},
      {"key given twice", R"({"onboarding_version": 1, "onboarding_version": 1})", env_url,
       std::nullopt},
      {"key given twice inside auth",
       R"({"auth": {"access_token": "a", "access_token": "b", "refresh_token": "r",
          "expires_at": 1, "token_type": "bearer", "user_id": "u", "user_email": "e"}})",
       env_url, std::nullopt},
      {"unknown keys ignored",
       std::string(R"({"theme": {"dark": true}, "auth": )") +
           R"({"extra": [1, 2], "access_token": "access-1", "refresh_token": "refresh-1",
          "expires_at": 1700003600, "token_type": "bearer", "user_id": "user-1",
          "user_email": "ana@example.com", "supabase_url": "https://auth.example.com",
          "supabase_publishable_key": "pk-1",
          "transcribe_audio_url": "https://app.example.com/api/transcribe"}})",
       env_url, with_session},
      {"negative times read back",
       R"({"auth": {"access_token": "access-1", "refresh_token": "refresh-1",
          "expires_at": -5, "token_type": "bearer", "user_id": "user-1",
          "user_email": "ana@example.com", "supabase_url": "https://auth.example.com",
          "supabase_publishable_key": "pk-1",
          "transcribe_audio_url": "https://app.example.com/api/transcribe"},
          "platform_url": "https://stored.example.com", "onboarding_version": 1,
          "onboarding_completed_at": -7})",
       env_url, negatives},
      {"expires_at beyond 64 bits",
       R"({"auth": {"access_token": "a", "refresh_token": "r", "expires_at": 9223372036854775808,
          "token_type": "bearer", "user_id": "u", "user_email": "e"}})",
       env_url, std::nullopt},
      {"onboarding_completed_at as text", R"({"onboarding_completed_at": "1700000000"})", env_url,
       std::nullopt},
      {"onboarding_completed_at null", R"({"onboarding_completed_at": null})", env_url,
       defaults_env},
      {"negative onboarding_version", R"({"onboarding_version": -1})", env_url, std::nullopt},
      {"onboarding_version too large", R"({"onboarding_version": 4294967296})", env_url,
       std::nullopt},
      {"platform_url null", R"({"platform_url": null})", env_url, std::nullopt},
      {"not an object", "[]", env_url, std::nullopt},
      {"empty file", "", env_url, std::nullopt},
      {"truncated file", R"({"trigger": "fn", "auth": {"access_tok)", env_url, std::nullopt},
      {"trailing garbage", "{} {}", env_url, std::nullopt},
      {"invalid UTF-8 in a string", "{\"platform_url\": \"\xff\"}", env_url, std::nullopt},
  };
}

TEST(ConfigLoad, TableOfFiles) {
  for (const LoadCase& c : load_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / "config.json";
    if (c.file) write_file(path, *c.file);
    // The variable must be in place before load, which falls back on it when the file gives no
    // address.
    EnvGuard env(kEnv, c.env);
    auto loaded = AppConfig::load(path);
    if (c.expected) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error();
      EXPECT_EQ(*loaded, *c.expected);
    } else {
      ASSERT_FALSE(loaded.has_value());
      // Every broken file gives the same text with the path, whatever the cause, so no part of its
      // contents, such as a session, ends up in the message.
      EXPECT_EQ(loaded.error(), "parsing " + path.string());
    }
    if (!c.file) {
      EXPECT_FALSE(std::filesystem::exists(path)) << "loading must write nothing";
    }
  }
}

// A path that exists but cannot be read is an error with its own wording, unlike a missing file,
// which loads as the defaults.
TEST(ConfigLoad, ReadingFailsWhenTheFileIsAFolder) {
  TempDir dir;
  const auto path = dir.path() / "config.json";
  std::filesystem::create_directory(path);
  auto loaded = AppConfig::load(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "reading " + path.string());
}

// Each row starts from a complete session and empties one field, so a false result can be blamed
// on that field alone.
TEST(ConfigLoad, IsLoggedInNeedsTheFiveRequiredStrings) {
  struct Case {
    const char* name;
    std::function<void(AuthConfig&)> change;
    bool logged_in;
  };
  const Case cases[] = {
      {"complete", [](AuthConfig&) {}, true},
      {"no access_token", [](AuthConfig& a) { a.access_token.clear(); }, false},
      {"no refresh_token", [](AuthConfig& a) { a.refresh_token.clear(); }, false},
      {"no supabase_url", [](AuthConfig& a) { a.supabase_url.clear(); }, false},
      {"no publishable key", [](AuthConfig& a) { a.supabase_publishable_key.clear(); }, false},
      {"no transcribe_audio_url", [](AuthConfig& a) { a.transcribe_audio_url.clear(); }, false},
      {"others play no part",
       [](AuthConfig& a) {
         // An expiry time of 0 still counts as logged in: is_logged_in looks at whether the
         // strings are there, not at whether the session has run out.
         a.expires_at = 0;
         a.token_type.clear();
         a.user_id.clear();
         a.user_email.clear();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig config;
    config.auth = testing::full_session();
    // The dereference is valid because auth was set on the line before the change.
    c.change(*config.auth);
    EXPECT_EQ(is_logged_in(config), c.logged_in);
  }
  // With no session at all the answer is false, and the missing auth must not be dereferenced.
  EXPECT_FALSE(is_logged_in(AppConfig{}));
}

TEST(ConfigEnvironment, DefaultPlatformUrl) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::string expected;
  };
  // A variable that is set wins even when it is empty or has spaces around it, with no trimming.
  // The last row is not UTF-8, because the byte C3 needs a continuation byte after it and 28 is
  // not one; such a value is treated as if the variable were unset.
  const Case cases[] = {
      {"set", "https://env.example.com", "https://env.example.com"},
      {"set exactly as given", " http://x/ ", " http://x/ "},
      {"empty", "", ""},
      {"unset", std::nullopt, kBuiltInUrl},
      {"not valid UTF-8", "https://\xc3\x28", kBuiltInUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env(kEnv, c.env);
    EXPECT_EQ(default_platform_url(), c.expected);
  }
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(std::string(kBuiltInUrl).rfind("https://", 0), 0u) << "the built-in URL is https";
}

TEST(ConfigEnvironment, ConfigPathFollowsXdgConfigHomeThenHome) {
  passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  // Copied at once, since getpwuid returns storage that a later lookup, such as one made for the
  // rows without HOME, may overwrite.
  const std::filesystem::path user_home = pw->pw_dir;
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::filesystem::path expected_base;
  };
  // The rows go down the order of preference: an absolute XDG_CONFIG_HOME, then .config under
  // HOME, then .config under the home folder from the user database. A relative or empty value
  // counts as not set.
  const Case cases[] = {
      {"absolute XDG_CONFIG_HOME", "/srv/conf", "/home/ana", "/srv/conf"},
      {"relative XDG_CONFIG_HOME is ignored", "conf", "/home/ana", "/home/ana/.config"},
      {"empty XDG_CONFIG_HOME is ignored", "", "/home/ana", "/home/ana/.config"},
      {"no XDG_CONFIG_HOME", std::nullopt, "/home/ana", "/home/ana/.config"},
      {"empty HOME: the user database", std::nullopt, "", user_home / ".config"},
      {"no HOME: the user database", std::nullopt, std::nullopt, user_home / ".config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are controlled in every row, so the settings of whoever runs the tests have
    // no influence.
    EnvGuard xdg("XDG_CONFIG_HOME", c.xdg);
    EnvGuard home("HOME", c.home);
    auto path = config_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, c.expected_base / "Mirvo Recorder" / "config.json");
  }
}

TEST(ConfigOnboarding, MarkCompleteSetsVersionOneAndTheTime) {
  AppConfig c;
  // The time is read before and after the call, so the stored value can be checked against a range
  // without knowing it exactly.
  const auto before = unix_now();
  c.mark_onboarding_complete();
  const auto after = unix_now();
  EXPECT_EQ(c.onboarding_version, 1u);
  ASSERT_TRUE(c.onboarding_completed_at.has_value());
  EXPECT_GE(*c.onboarding_completed_at, before);
  EXPECT_LE(*c.onboarding_completed_at, after);
  EXPECT_TRUE(c.onboarding_completed());

  c.mark_onboarding_complete(-30);  // a clock before the epoch reads as 0
  // The comparison with 0 also requires the optional to be set; an unset time would not be equal.
  EXPECT_EQ(c.onboarding_completed_at, 0);

  // Completion needs both halves. A version of 1 without a time is not enough, and neither is a
  // time with version 0.
  AppConfig half;
  half.onboarding_version = 1;
  EXPECT_FALSE(half.onboarding_completed());
  half.onboarding_version = 0;
  half.onboarding_completed_at = 5;
  EXPECT_FALSE(half.onboarding_completed());
}

// ---------------------------------------------------------------- saving

constexpr const char* kDefaultsFile =
    "{\n"
    "  \"trigger\": \"fn\",\n"
    "  \"auth\": null,\n"
    "  \"platform_url\": \"https://app.example.com\",\n"
    "  \"onboarding_version\": 0,\n"
    "  \"onboarding_completed_at\": null\n"
    "}";

// The file for full_config, in the exact key order and indentation of save. The trigger becomes an
// object once it is a hotkey, where the default is the plain string "fn".
constexpr const char* kFullFile =
    "{\n"
    "  \"trigger\": {\n"
    "    \"hotkey\": {\n"
    "      \"key_code\": 49,\n"
    "      \"modifiers\": 1048576\n"
    "    }\n"
    "  },\n"
    "  \"auth\": {\n"
    "    \"access_token\": \"access-1\",\n"
    "    \"refresh_token\": \"refresh-1\",\n"
    "    \"expires_at\": 1700003600,\n"
    "    \"token_type\": \"bearer\",\n"
    "    \"user_id\": \"user-1\",\n"
    "    \"user_email\": \"ana@example.com\",\n"
    "    \"supabase_url\": \"https://auth.example.com\",\n"
    "    \"supabase_publishable_key\": \"pk-1\",\n"
    "    \"transcribe_audio_url\": \"https://app.example.com/api/transcribe\"\n"
    "  },\n"
    "  \"platform_url\": \"https://app.example.com\",\n"
    "  \"onboarding_version\": 1,\n"
    "  \"onboarding_completed_at\": 1700000000\n"
    "}";

AppConfig full_config() {
  AppConfig c;
  // 0x100000 is 1048576, the number that appears as modifiers in kFullFile.
  c.trigger = Hotkey{49, 0x100000};
  c.auth = testing::full_session();
  c.platform_url = "https://app.example.com";
  // A fixed time instead of the clock, because it has to match onboarding_completed_at in the
  // expected bytes.
  c.mark_onboarding_complete(1'700'000'000);
  return c;
}

// A failed stat is reported with the path but does not stop the test; the zeroed struct then gives
// mode 0.
unsigned file_mode(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Used to show that a save leaves nothing beside the configuration file. Sorting makes the result
// independent of the order in which the folder is read.
std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConfigSave, ExactBytesAndRoundTrip) {
  struct Case {
    const char* name;
    AppConfig config;
    const char* bytes;
  };
  const Case cases[] = {
      {"defaults", with_url({}, "https://app.example.com"), kDefaultsFile},
      {"hotkey, session, onboarding done", full_config(), kFullFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The parent folder is missing in each fresh directory, so these saves also create it.
    const auto path = dir.path() / "Mirvo Recorder" / "config.json";
    auto saved = c.config.save(path);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(read_file(path), c.bytes);
    auto loaded = AppConfig::load(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Exact bytes alone would not show that load understands them, and a round trip alone would
    // miss a change of format, so both are checked.
    EXPECT_EQ(*loaded, c.config);
  }
}

TEST(ConfigSave, StringsAreEscapedAndReadBack) {
  TempDir dir;
  const auto path = dir.path() / "config.json";
  AppConfig c = full_config();
  // A quote, a backslash, a newline and a tab cannot stand unescaped in a JSON string, while the
  // accented letters check that text outside ASCII survives.
  c.auth->user_email = "ana \"quote\" \\ çã\n\t";
  c.platform_url = "https://app.example.com/a?b=\"c\"";
  ASSERT_TRUE(c.save(path).has_value());
  auto loaded = AppConfig::load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, c);
}

TEST(ConfigSave, CreatesMissingFoldersAndWritesMode0600) {
  TempDir dir;
  // Three levels are missing here, so save has to create the whole chain of parents and not just
  // the last folder.
  const auto path = dir.path() / "a" / "b" / "Mirvo Recorder" / "config.json";
  ASSERT_TRUE(full_config().save(path).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
  EXPECT_EQ(file_mode(path), 0600u);
  // A single entry also shows that no temporary file stays behind.
  EXPECT_EQ(folder_entries(path.parent_path()), std::vector<std::string>{"config.json"});
}

TEST(ConfigSave, ReplacingAReadableFileMakesIt0600) {
  TempDir dir;
  const auto path = dir.path() / "config.json";
  write_file(path, "{\"old\": true}");
  // The old file starts out readable by everyone, so keeping its mode on replacement would fail
  // the check for 0600.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // With a mask of 0 no permission bits are taken away, so 0600 can only come from save itself.
  const mode_t old_mask = ::umask(0);  // the widest mask a user could have
  auto saved = full_config().save(path);
  ::umask(old_mask);
  // The result is checked only after the mask is back, because a failing ASSERT leaves the test at
  // once and would carry the open mask into later tests.
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(read_file(path), kFullFile);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(ConfigSave, FolderTakenByAFileFailsWithCreating) {
  TempDir dir;
  const auto folder = dir.path() / "Mirvo Recorder";
  // A regular file now has the name of the folder that save needs, so creating the folder must
  // fail.
  write_file(folder, "squatter");
  const auto path = folder / "config.json";
  auto saved = full_config().save(path);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "creating " + folder.string());
  // The file in the way has to survive; save may not delete it to make room.
  EXPECT_EQ(read_file(folder), "squatter");
}

TEST(ConfigSave, ConfigFileThatIsAFolderFailsWithWriting) {
  TempDir dir;
  const auto path = dir.path() / "config.json";
  std::filesystem::create_directory(path);
  // Something inside the folder makes it possible to see that a failed save neither emptied nor
  // replaced it.
  write_file(path / "inside", "kept");
  auto saved = full_config().save(path);
  ASSERT_FALSE(saved.has_value());
  // Unlike the error for creating a folder, this one ends with the system's reason.
  EXPECT_EQ(saved.error(), "writing " + path.string() + ": Is a directory");
  EXPECT_EQ(read_file(path / "inside"), "kept");
  // The failed attempt must not leave a temporary file next to the folder.
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.json"});
}

// A write that stops half-way (full disk, file size limit) must leave the previous file
// whole. The file size limit binds root too, so this also holds where CI runs as root.
TEST(ConfigSave, WriteFailingHalfWayKeepsThePreviousFile) {
  TempDir dir;
  const auto path = dir.path() / "config.json";
  const std::string previous(kDefaultsFile);
  write_file(path, previous);

  struct sigaction ignore {
  }, old_action{};
  // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. When it is
  // ignored, the write fails with an error instead, and that is the path under test.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be put back without
  // special rights.
  small.rlim_cur = 64;  // far less than the file needs
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Kept in a variable so that the limit and the signal handler are restored before any assertion;
  // otherwise a failure would leave later tests unable to write more than 64 bytes to a file.
  auto saved = full_config().save(path);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "writing " + path.string() + ": File too large");
  // The previous text is still complete, so the new one cannot have been written straight over it.
  EXPECT_EQ(read_file(path), previous);
  // What was written before the limit struck has to be cleaned up as well.
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.json"});
  auto loaded = AppConfig::load(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->platform_url, "https://app.example.com");
}

}  // namespace
}  // namespace mirvo
