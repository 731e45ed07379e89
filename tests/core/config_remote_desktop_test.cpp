// The remote desktop portal's restore token in the configuration file: kept and read back,
// and a file without one keeps its bytes.
#include <gtest/gtest.h>

#include "app_harness.h"
#include "core/config.h"

namespace mirvo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Starts with files that hold no token, then saves one that has a character needing escapes, and
// ends with a value of the wrong type.
TEST(ConfigRemoteDesktop, TokenKeptOnlyWhenSet) {
  TempDir dir;
  const auto path = dir.path() / "config.json";
  const std::string without =
      "{\n"
      "  \"trigger\": \"fn\",\n"
      "  \"auth\": null,\n"
      "  \"platform_url\": \"https://app.example.com\",\n"
      "  \"onboarding_version\": 0,\n"
      "  \"onboarding_completed_at\": null\n"
      "}";
  // An absent token and a null one must both load as unset and save to the same bytes, without a
  // remote_desktop_token key.
  for (const char* token : {"", R"(, "remote_desktop_token": null)"}) {
    write_file(path, std::string(R"({"platform_url": "https://app.example.com")") + token + "}");
    auto loaded = AppConfig::load(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_FALSE(loaded->remote_desktop_token.has_value());
    ASSERT_TRUE(loaded->save(path).has_value());
    EXPECT_EQ(read_file(path), without);
  }

  AppConfig c = AppConfig::defaults();
  // Set explicitly because the default address depends on the environment and the build, while the
  // expected bytes are fixed.
  c.platform_url = "https://app.example.com";
  c.remote_desktop_token = "7d1c\"token";
  ASSERT_TRUE(c.save(path).has_value());
  // Cutting two characters removes the final newline and brace, so the text ends in null and the
  // new key can follow after a comma. The quote inside the token is written as \" in the file.
  EXPECT_EQ(read_file(path), without.substr(0, without.size() - 2) +
                                 ",\n  \"remote_desktop_token\": \"7d1c\\\"token\"\n}");
  auto loaded = AppConfig::load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, c);

  // A number is refused rather than converted or ignored.
  write_file(path, R"({"remote_desktop_token": 5})");
  EXPECT_FALSE(AppConfig::load(path).has_value());
}

}  // namespace
}  // namespace mirvo

namespace mirvo {
namespace {

TEST(ConfigRemoteDesktop, TheAppStoresANewTokenWithoutLoggingIt) {
  testing::AppHarness h;
  h.launch(testing::fresh_config());
  // The token must reach both places: the running configuration checked first, and the file, which
  // is loaded afresh below.
  h.send(cmd::StoreRemoteDesktopToken{"restore-1"});
  EXPECT_EQ(h.app->config().remote_desktop_token, std::optional<std::string>("restore-1"));
  auto stored = AppConfig::load(h.config_path());
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->remote_desktop_token, std::optional<std::string>("restore-1"));

  // From here saving fails, so the next command takes the error path, where a log line could
  // easily carry the token along.
  h.break_config_folder();
  h.send(cmd::StoreRemoteDesktopToken{"restore-2"});
  bool failure_logged = false;
  for (const auto& line : h.logs) {
    // The result is gathered over all lines because other messages may stand before or after this
    // one.
    failure_logged |= line.starts_with("failed to save the remote desktop token: ");
  }
  EXPECT_TRUE(failure_logged);
  // Both tokens start with "restore-", so one search covers the saved one and the one whose save
  // failed.
  for (const auto& line : h.logs) EXPECT_EQ(line.find("restore-"), std::string::npos) << line;
}

}  // namespace
}  // namespace mirvo
