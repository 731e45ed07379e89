// The login state, the two URLs and the poll payload.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <system_error>

#include "cloud/login/desktop_auth_payload.h"
#include "cloud/login/login_state.h"
#include "poll_server.h"

namespace mirvo::login {
namespace {

// Checks percent-encoding, the two login URLs, the random state and the poll payload parser by
// calling each one directly, with no server involved. The first tests compare exact strings, and
// the state test swaps in its own byte source where a fixed result or a failure is needed. The
// payload tests begin with valid_payload from poll_server.h and change it before parsing, so a
// rejection can be traced to that change.
TEST(PercentEncode, KeepsUnreservedBytesAndEncodesEveryOtherByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"a b", "a%20b"},
      {"a/b", "a%2Fb"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"?&=%+", "%3F%26%3D%25%2B"},
      {"ç", "%C3%A7"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(LoginUrls, TrailingSlashesOfThePlatformUrlAreDropped) {
  for (const char* base :
       {"https://app.example.com", "https://app.example.com/", "https://app.example.com//"}) {
    const LoginUrls urls = build_login_urls(base, "abc123");
    EXPECT_EQ(urls.page, "https://app.example.com/desktop-code/abc123") << base;
    EXPECT_EQ(urls.poll, "https://app.example.com/api/desktop-login/poll?state=abc123") << base;
  }
  const LoginUrls odd = build_login_urls("http://h/base/", "a b");
  EXPECT_EQ(odd.page, "http://h/base/desktop-code/a%20b");
  EXPECT_EQ(odd.poll, "http://h/base/api/desktop-login/poll?state=a%20b");
}

TEST(LoginState, RandomStateIs32LowercaseHexAndDiffersEachTime) {
  const auto first = make_login_state();
  const auto second = make_login_state();
  ASSERT_TRUE(first && second);
  // regex_match must cover the whole string, so {32} checks the length as well as the digits.
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{32}"))) << *first;
  EXPECT_TRUE(std::regex_match(*second, std::regex("[0-9a-f]{32}"))) << *second;
  // 32 hex digits are 128 random bits, so two equal draws are too unlikely to make this flaky.
  EXPECT_NE(*first, *second);
}

TEST(LoginState, HexOfTheSourcesBytesAndAFailingSourceMakesNoState) {
  const auto fixed = make_login_state([](unsigned char* out, std::size_t size) {
    // 17 is 0x11, so byte i prints as one digit twice: 1 gives "11" and 15 gives 255, "ff". Byte 0
    // must print as "00", which shows the padding.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(i * 17);
    return 0;
  });
  ASSERT_TRUE(fixed);
  EXPECT_EQ(*fixed, "00112233445566778899aabbccddeeff");

  // The source returns 0 or an errno value, and that value supplies the end of the error text.
  const auto failing = make_login_state([](unsigned char*, std::size_t) { return ENOSYS; });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(),
            "reading random bytes for the login state: " + std::generic_category().message(ENOSYS));
}

TEST(DesktopAuthPayload, ParsesAllNineFieldsIntoTheStoredSession) {
  nlohmann::json json = testing::valid_payload("s1");
  json["expires_at"] = -42;  // stored unchanged, even in the past
  json["extra"] = {1, 2, 3};
  auto parsed = parse_desktop_auth_payload(json.dump());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->state, "s1");
  EXPECT_FALSE(is_incomplete(*parsed));
  const AuthConfig auth = to_auth_config(*parsed);
  // The nested user object is flattened into id and email, and the state is not part of the stored
  // session.
  EXPECT_EQ(auth,
            (AuthConfig{"access-1", "refresh-1", -42, "bearer", "user-1", "ana@example.com",
                        "https://auth.example.com", "pk-1", "https://api.example.com/transcribe"}));
}

TEST(DesktopAuthPayload, RejectsMissingFieldsAndWrongTypes) {
  std::vector<std::pair<std::string, nlohmann::json>> cases;
  for (const char* key :
       {"state", "access_token", "refresh_token", "expires_at", "token_type", "supabase_url",
        "supabase_publishable_key", "transcribe_audio_url", "user"}) {
    auto json = testing::valid_payload("s");
    json.erase(key);
    cases.emplace_back(std::string("missing ") + key, json);
  }
  // 18446744073709551615 is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one.
  const std::pair<const char*, nlohmann::json> typed[] = {
      {"expires_at as text", {{"expires_at", "1900000000"}}},
      {"expires_at fractional", {{"expires_at", 1.5}}},
      {"expires_at beyond 64 bits", {{"expires_at", 18446744073709551615ull}}},
      {"token as null", {{"access_token", nullptr}}},
      {"user as text", {{"user", "ana"}}},
      {"user without email", {{"user", {{"id", "u"}}}}},
      {"user id as number", {{"user", {{"id", 7}, {"email", "a@b"}}}}},
  };
  for (const auto& [what, patch] : typed) {
    auto json = testing::valid_payload("s");
    // update replaces top-level keys whole and does not merge nested objects, so the patch
    // {"user": {"id": "u"}} really removes the email.
    json.update(patch);
    cases.emplace_back(what, json);
  }
  cases.emplace_back("array", nlohmann::json::array());
  for (const auto& [what, json] : cases) {
    EXPECT_FALSE(parse_desktop_auth_payload(json.dump())) << what;
  }
  // Text that is empty or cut short must come back as a failed result, not as an exception.
  EXPECT_FALSE(parse_desktop_auth_payload(""));
  EXPECT_FALSE(parse_desktop_auth_payload("{\"state\":"));
}

}  // namespace
}  // namespace mirvo::login
