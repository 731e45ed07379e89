// `mirvo login` as a process against a loopback poll server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/config.h"
#include "poll_server.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace mirvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the command line program in a scratch directory of its own. A test that expects a failure
// sets exit_code_expected_ before calling run, which waits for the process and checks its status,
// so the output read from the returned child belongs to a finished run.
class LoginCommand : public ::testing::Test {
 protected:
  // Runs `mirvo login` with no desktop session, so no browser is started.
  std::unique_ptr<ChildProcess> run(const std::vector<std::string>& args,
                                    std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv = {MIRVO_CLI_BINARY, "login"};
    argv.insert(argv.end(), args.begin(), args.end());
    Environment environment{std::move(env), {"DISPLAY", "WAYLAND_DISPLAY"}};
    // Unless the test passes this variable itself, it is removed, so a value set in the
    // surrounding shell cannot send the login elsewhere.
    if (!environment.set.count("MIRVO_PLATFORM_URL")) {
      environment.unset.push_back("MIRVO_PLATFORM_URL");
    }
    auto child = std::make_unique<ChildProcess>(argv, environment);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return the child.
    EXPECT_EQ(child->error(), "");
    EXPECT_EQ(child->wait(30s), std::optional<int>(exit_code_expected_));
    return child;
  }

  TempDir scratch_{"mirvo-login-cli"};
  // Has to stay below scratch_: members are initialised in declaration order and this one reads
  // the path of the other.
  const fs::path dir_ = scratch_.path();
  int exit_code_expected_ = 0;
};

TEST_F(LoginCommand, StoresTheSessionInTheConfigurationLikeTheApp) {
  // The first answer, 202, means pending, so the command has to poll a second time before it gets
  // the session.
  PollServer server({{202}, {200, valid_payload().dump()}});
  const fs::path config = dir_ / "config.json";
  AppConfig before = AppConfig::defaults();
  before.trigger = Hotkey{49, 1048576};
  // The trailing slash has to survive in the saved file, yet must not show up doubled in the
  // printed page address.
  before.platform_url = server.base_url() + "/";
  // The file is widened to 0644 right after this save, so the 0600 checked at the end shows that
  // the command's own write sets the mode.
  ASSERT_TRUE(before.save(config));
  ::chmod(config.c_str(), 0644);

  auto child = run({"--config", config.string()});
  const auto seen = server.seen();
  ASSERT_FALSE(seen.empty());
  // The state is not known in advance, so it is taken from the request the server saw. The line
  // breaks on both sides check that the address stands on a line of its own, ready to copy.
  EXPECT_NE(child->out().find("\n" + server.base_url() + "/desktop-code/" + seen[0].state + "\n"),
            std::string::npos)
      << child->out();
  EXPECT_NE(child->out().find("Logado: ana@example.com\n"), std::string::npos) << child->out();

  auto after = AppConfig::load(config);
  ASSERT_TRUE(after) << after.error();
  // Starting from a copy of the earlier configuration means the comparison also proves that the
  // hotkey and the platform URL survived the login.
  AppConfig expected = before;
  expected.auth = AuthConfig{"access-1",
                             "refresh-1",
                             1'900'000'000,
                             "bearer",
                             "user-1",
                             "ana@example.com",
                             "https://auth.example.com",
                             "pk-1",
                             "https://api.example.com/transcribe"};
  EXPECT_EQ(*after, expected);
  std::ifstream in(config);
  // Comparing raw bytes also catches changes in key order, indentation or a final line break,
  // which the parsed comparison above cannot see.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file the app writes, byte for byte.
  EXPECT_EQ(bytes,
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
            "    \"expires_at\": 1900000000,\n"
            "    \"token_type\": \"bearer\",\n"
            "    \"user_id\": \"user-1\",\n"
            "    \"user_email\": \"ana@example.com\",\n"
            "    \"supabase_url\": \"https://auth.example.com\",\n"
            "    \"supabase_publishable_key\": \"pk-1\",\n"
            "    \"transcribe_audio_url\": \"https://api.example.com/transcribe\"\n"
            "  },\n"
            "  \"platform_url\": \"" +
                server.base_url() +
                "/\",\n"
                "  \"onboarding_version\": 0,\n"
                "  \"onboarding_completed_at\": null\n"
                "}");
  struct stat info {};
  ASSERT_EQ(::stat(config.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LoginCommand, DefaultsToTheAppsConfigurationAndTheEnvironmentsPlatformUrl) {
  PollServer server({{200, valid_payload().dump()}});
  // No --config is passed, so the path has to come from XDG_CONFIG_HOME plus the application's
  // folder. The test creates none of these folders; the command has to do so.
  const fs::path config = dir_ / "xdg" / "Mirvo Recorder" / "config.json";
  auto child = run({}, {{"MIRVO_PLATFORM_URL", server.base_url()},
                        {"XDG_CONFIG_HOME", (dir_ / "xdg").string()}});
  auto after = AppConfig::load(config);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->platform_url, server.base_url());
  ASSERT_TRUE(after->auth.has_value());
  EXPECT_EQ(after->auth->user_email, "ana@example.com");
}

TEST_F(LoginCommand, FailuresExitWithStatusOneAndTheMessageAndLeaveTheFileAlone) {
  exit_code_expected_ = 1;
  auto incomplete = valid_payload();
  // The key stays present with an empty value, so the answer still parses and the login fails on
  // the emptiness check, not on a missing field.
  incomplete["access_token"] = "";
  struct Case {
    const char* what;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"wrong state", valid_payload("other").dump(), "login desktop com state inválido\n"},
      {"incomplete", incomplete.dump(), "login desktop incompleto\n"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh server, and the configuration is saved again with that server's
    // address before the run.
    PollServer server({{200, c.body}});
    const fs::path config = dir_ / "config.json";
    AppConfig before = AppConfig::defaults();
    before.platform_url = server.base_url();
    ASSERT_TRUE(before.save(config));
    auto child = run({"--config", config.string()});
    // Full equality, so standard error may hold nothing besides the message.
    EXPECT_EQ(child->err(), c.message) << c.what;
    EXPECT_EQ(child->out().find("Logado"), std::string::npos) << c.what;
    auto after = AppConfig::load(config);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, before) << c.what;
  }
}

TEST_F(LoginCommand, UnknownArgumentsAreAUsageError) {
  exit_code_expected_ = 2;
  // The second case is a known option without its value, which has to end in the same usage text
  // and status 2 as an unknown option. No server is set up for either.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--bogus"}, {"--config"}}) {
    auto child = run(args);
    EXPECT_NE(child->err().find("usage: mirvo login [--config PATH]"), std::string::npos);
  }
}

}  // namespace
}  // namespace mirvo::testing
