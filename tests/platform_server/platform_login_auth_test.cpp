// mirvo-platform as the app's login and token refresh see it.
#include "platform_test_support.h"

namespace mirvo::testing {
namespace {

class PlatformLogin : public PlatformFixture {};

// Walks the login in the order the app and the browser do: a poll that is still pending (202), the
// page, its button, then a poll that carries the session (200).
TEST_F(PlatformLogin, PageButtonSignsTheStateInAndPollDeliversACompletePayload) {
  start();
  const std::string state = "0123456789abcdef0123456789abcdef";
  auto pending = client().Get(("/api/desktop-login/poll?state=" + state).c_str());
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->status, 202);

  // Use the page the way a browser would: find the form and post it.
  auto page = client().Get(("/desktop-code/" + state).c_str());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  std::smatch form;
  // The address to post to is taken from the page itself, so a form that points to the wrong place
  // fails here. The match refers into page->body, which must stay alive while form is used.
  ASSERT_TRUE(std::regex_search(page->body, form,
                                std::regex(R"re(<form method="post" action="([^"]+)")re")))
      << page->body;
  // The body is empty because the state travels in the path alone.
  auto pressed = client().Post(form[1].str().c_str(), "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->status, 200);
  EXPECT_NE(pressed->body.find("Login concluído"), std::string::npos);

  auto done = client().Get(("/api/desktop-login/poll?state=" + state).c_str());
  ASSERT_TRUE(done);
  ASSERT_EQ(done->status, 200);
  const json payload = json::parse(done->body);
  EXPECT_EQ(payload.at("state"), state);
  // The server hands out its own address for both services, so an app that follows the payload
  // keeps talking to this process.
  EXPECT_EQ(payload.at("supabase_url"), platform().base_url());
  EXPECT_EQ(payload.at("transcribe_audio_url"), platform().base_url() + "/api/transcribe");
  EXPECT_EQ(payload.at("supabase_publishable_key"), "mirvo-local-publishable-key");
  EXPECT_EQ(payload.at("token_type"), "bearer");
  EXPECT_EQ(payload.at("user").at("email"), "teste@mirvo.local");
  EXPECT_FALSE(payload.at("user").at("id").get<std::string>().empty());
  EXPECT_FALSE(payload.at("access_token").get<std::string>().empty());
  EXPECT_FALSE(payload.at("refresh_token").get<std::string>().empty());
  // Must be an absolute time in seconds since the epoch; a lifetime such as 120 would fail.
  EXPECT_GT(payload.at("expires_at").get<std::int64_t>(), 1'700'000'000);

  // Another state stays pending: a sign-in belongs to one state only.
  auto other = client().Get("/api/desktop-login/poll?state=ffff");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 202);
}

// The path decodes to <script>"x, and the page uses that state in two places with two encodings:
// HTML entities where it is shown as text, percent-encoding where it is part of the form's action.
// Both are checked, as one does not stand in for the other.
TEST_F(PlatformLogin, PageEscapesTheStateItShows) {
  start();
  auto page = client().Get("/desktop-code/%3Cscript%3E%22x");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);
  EXPECT_NE(page->body.find("&lt;script&gt;&quot;x"), std::string::npos);
  EXPECT_NE(page->body.find(R"(action="/desktop-code/%3Cscript%3E%22x")"), std::string::npos);
}

TEST_F(PlatformLogin, FlagsChooseTheIdentityAndAutoApproval) {
  start({"--auto-approve", "--email", "ana@example.com", "--publishable-key", "chave"});
  // No button is pressed: with --auto-approve the very first poll already gets 200 instead of 202.
  auto polled = client().Get("/api/desktop-login/poll?state=abc");
  ASSERT_TRUE(polled);
  ASSERT_EQ(polled->status, 200);
  const json payload = json::parse(polled->body);
  EXPECT_EQ(payload.at("user").at("email"), "ana@example.com");
  EXPECT_EQ(payload.at("supabase_publishable_key"), "chave");
  EXPECT_EQ(payload.at("state"), "abc");
}

TEST_F(PlatformLogin, ForcedPollFailuresComeBeforeTheRealAnswer) {
  // The flag reads status, count, endpoint: two polls get 500 and the third gets the real answer.
  // Auto-approval makes that answer a 200; without a sign-in it would be 202.
  start({"--fail-next", "500:2:poll", "--auto-approve"});
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) {
    auto polled = client().Get("/api/desktop-login/poll?state=abc");
    ASSERT_TRUE(polled);
    statuses.push_back(polled->status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{500, 500, 200}));
}

class PlatformRefresh : public PlatformFixture {
 protected:
  // Sends the refresh as the app does: the grant type in the query, the publishable key in the
  // apikey header, the token in a JSON body. An empty apikey leaves the header out.
  httplib::Result refresh(const std::string& apikey, const json& body,
                          const std::string& grant = "refresh_token") {
    httplib::Headers headers;
    if (!apikey.empty()) headers.emplace("apikey", apikey);
    return client().Post(("/auth/v1/token?grant_type=" + grant).c_str(), headers, body.dump(),
                         "application/json");
  }
};

TEST_F(PlatformRefresh, RotatesBothTokensOnceAndRejectsBadRequests) {
  start({"--token-lifetime", "120"});
  const json session = sign_in("s1");
  const std::string key = session.at("supabase_publishable_key");
  const std::string refresh_token = session.at("refresh_token");

  struct Case {
    const char* what;
    std::string apikey;
    json body;
    std::string grant;
    int status;
  };
  // These run before the real refresh on purpose: three of them carry the valid token, so a server
  // that used it up on a refused request would fail the rotation below.
  const Case rejected[] = {
      {"wrong apikey", "other", {{"refresh_token", refresh_token}}, "refresh_token", 401},
      {"no apikey", "", {{"refresh_token", refresh_token}}, "refresh_token", 401},
      {"wrong grant", key, {{"refresh_token", refresh_token}}, "password", 400},
      {"unknown token", key, {{"refresh_token", "nope"}}, "refresh_token", 400},
      {"no token", key, json::object(), "refresh_token", 400},
  };
  for (const auto& c : rejected) {
    auto answer = refresh(c.apikey, c.body, c.grant);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
  }

  auto rotated = refresh(key, {{"refresh_token", refresh_token}});
  ASSERT_TRUE(rotated);
  ASSERT_EQ(rotated->status, 200) << rotated->body;
  const json fresh = json::parse(rotated->body);
  EXPECT_NE(fresh.at("access_token"), session.at("access_token"));
  EXPECT_NE(fresh.at("refresh_token"), session.at("refresh_token"));
  EXPECT_EQ(fresh.at("token_type"), "bearer");
  // The lifetime given on the command line comes back in the answer.
  EXPECT_EQ(fresh.at("expires_in"), 120);
  EXPECT_EQ(fresh.at("user").at("email"), "teste@mirvo.local");

  // The successful refresh retired the old token, so sending it again gets 400. That refused reuse
  // does not harm the new token, which still works right after; a client therefore has to store
  // the replacement after every refresh.
  auto reused = refresh(key, {{"refresh_token", refresh_token}});
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->status, 400);
  auto chained = refresh(key, {{"refresh_token", fresh.at("refresh_token")}});
  ASSERT_TRUE(chained);
  EXPECT_EQ(chained->status, 200);
}

TEST_F(PlatformRefresh, ForcedFailuresCountDownFromTheControlEndpoint) {
  start();
  const json session = sign_in("s1");
  // Set after sign_in() and limited to the refresh endpoint. With a count of 1, the first of two
  // identical requests gets 503 and the second is served.
  auto set = control("/control/faults",
                     {{"fail_next", {{"status", 503}, {"count", 1}, {"endpoint", "refresh"}}}});
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 204);
  const json body = {{"refresh_token", session.at("refresh_token")}};
  auto first = refresh(session.at("supabase_publishable_key"), body);
  auto second = refresh(session.at("supabase_publishable_key"), body);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(second->status, 200) << "a forced failure must not use up the refresh token";
}

}  // namespace
}  // namespace mirvo::testing
