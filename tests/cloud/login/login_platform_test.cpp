// The whole browser login against the mirvo-platform stand-in: the page is opened and
// its button pressed with curl, as a person on a headless machine would.
#include <gtest/gtest.h>

#include <regex>

#include "cloud/login/browser_login_flow.h"
#include "cloud/refresh.h"
#include "core/config.h"
#include "support/child_process.h"
#include "support/platform_process.h"
#include "support/temp_dir.h"

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;

// With --fail, curl exits with an error for HTTP statuses of 400 and above, so the status check
// below covers the server's answer as well. --show-error brings back the message that --silent
// would hide, and it ends up in the test's failure text.
std::string curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/curl", "--silent", "--show-error", "--fail"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv);
  EXPECT_EQ(child.error(), "");
  EXPECT_EQ(child.wait(30s), std::optional<int>(0)) << child.err();
  return child.out();
}

TEST(LoginWithPlatform, PageButtonPressedWithCurlDeliversAWorkingSession) {
  // Declared first and therefore destroyed last, so the platform outlives the flow that polls it.
  PlatformProcess platform;
  ASSERT_TRUE(platform.ok()) << platform.failure();

  login::PollTiming timing;
  timing.interval = 50ms;
  timing.deadline = 30s;
  login::BrowserLoginFlow flow(timing);
  Channel channel = make_channel();
  auto page_url = flow.start_login_flow(std::move(channel.sender), platform.base_url());
  ASSERT_TRUE(page_url) << page_url.error();

  const std::string page = curl({page_url->page_url});
  std::smatch form;
  // The form's target is taken from the page, so the test does not depend on its path. The raw
  // string needs its own delimiter because the pattern contains a closing parenthesis followed by
  // a quote, which would end a plain one.
  if (!std::regex_search(page, form, std::regex(R"re(<form method="post" action="([^"]+)")re"))) {
    // Say whether the platform is still there, and what it said.
    const auto status = platform.process().wait(2s);
    FAIL() << "no form in the page: " << page << "\nmirvo-platform "
           << (status ? "exited with status " + std::to_string(*status) : std::string("is running"))
           << "; its standard error:\n"
           << platform.process().err();
  }
  // An empty --data makes curl send a POST with no content, as the form's button does. The
  // captured action is a path, so the base URL goes in front.
  const std::string done = curl({"--data", "", platform.base_url() + form[1].str()});
  EXPECT_NE(done.find("Login concluído"), std::string::npos) << done;

  auto command = channel.receiver.recv_for(30s);
  ASSERT_TRUE(command.has_value());
  ASSERT_TRUE(std::holds_alternative<cmd::LoginSucceeded>(*command))
      << command_name(*command) << ": "
      << (std::holds_alternative<cmd::LoginFailed>(*command)
              ? std::get<cmd::LoginFailed>(*command).message
              : "");
  const AuthConfig auth = std::get<cmd::LoginSucceeded>(*command).auth;
  AppConfig config;
  config.auth = auth;
  EXPECT_TRUE(is_logged_in(config));
  EXPECT_EQ(auth.supabase_url, platform.base_url());
  EXPECT_EQ(auth.transcribe_audio_url, platform.base_url() + "/api/transcribe");
  EXPECT_EQ(auth.user_email, "teste@mirvo.local");
  // Compared with the current time, since the session has to be usable now and not merely well
  // formed.
  EXPECT_GT(auth.expires_at, unix_now());

  // The session works where the app will use it: the app's own refresh renews it there.
  auto client = cloud::HttpClient::create();
  ASSERT_TRUE(client) << client.error();
  auto renewed = cloud::refresh_auth(*client, auth);
  ASSERT_TRUE(renewed) << renewed.error().text();
  EXPECT_FALSE(renewed->access_token.empty());
  // A different access token shows that the platform issued a new one instead of echoing the old.
  // The e-mail and the transcription address have to carry over unchanged.
  EXPECT_NE(renewed->access_token, auth.access_token);
  EXPECT_EQ(renewed->user_email, auth.user_email);
  EXPECT_EQ(renewed->transcribe_audio_url, auth.transcribe_audio_url);
}

TEST(LoginWithPlatform, LoginCommandSignsInAgainstAnAutoApprovingPlatform) {
  // Auto-approval replaces pressing the button, so the command can finish with nobody visiting the
  // page.
  PlatformProcess platform({"--auto-approve", "--email", "suporte@example.com"});
  ASSERT_TRUE(platform.ok()) << platform.failure();
  TempDir dir("mirvo-login-platform");
  const std::string config_path = (dir / "config.json").string();
  // No configuration exists at this path yet, so the platform's address is passed in the
  // environment. The display variables are removed to keep a browser from starting.
  ChildProcess child(
      {MIRVO_CLI_BINARY, "login", "--config", config_path},
      Environment{{{"MIRVO_PLATFORM_URL", platform.base_url()}}, {"DISPLAY", "WAYLAND_DISPLAY"}});
  ASSERT_EQ(child.error(), "");
  ASSERT_EQ(child.wait(30s), std::optional<int>(0)) << child.err();
  EXPECT_NE(child.out().find("Logado: suporte@example.com"), std::string::npos);
  // Reading the file back shows that the session was stored, not just announced on standard
  // output.
  auto stored = AppConfig::load(config_path);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(is_logged_in(*stored));
}

}  // namespace
}  // namespace mirvo::testing
