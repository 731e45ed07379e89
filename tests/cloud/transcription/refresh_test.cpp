// Session refresh against a token endpoint on loopback.
#include <gtest/gtest.h>

#include <mutex>

#include "cloud/refresh.h"
#include "test_support.h"

namespace mirvo::cloud {
namespace {

using testing::LoopbackServer;

struct SeenRequest {
  std::string path;
  std::string grant_type;
  std::string body;
  httplib::Headers headers;
};

// A token endpoint whose status and body can be changed between requests. It records every POST
// and keeps the records for its whole life, so tests that send several requests look at the last
// one.
class TokenEndpoint {
 public:
  TokenEndpoint() {
    // The pattern matches any path, so a request to a wrong URL is still recorded and a test can
    // compare its path, instead of just meeting a 404.
    server.http().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      seen.push_back({req.path, req.get_param_value("grant_type"), req.body, req.headers});
      res.status = status;
      res.set_content(body, "application/json");
    });
    server.start();
  }

  // The server is declared first and would be destroyed last, after the mutex and the records its
  // handler uses, so it has to be stopped before the members go.
  ~TokenEndpoint() { server.stop(); }

  // What the handler recorded, read under its lock: the answer reached the client through a
  // socket, an ordering ThreadSanitizer cannot see.
  std::vector<SeenRequest> requests() {
    std::lock_guard lock(mutex);
    return seen;
  }

  // Status and body change under one lock, so the handler cannot pair a new status with an old
  // body.
  void answer(int s, std::string b) {
    std::lock_guard lock(mutex);
    status = s;
    body = std::move(b);
  }

  LoopbackServer server;
  std::mutex mutex;
  int status = 200;
  std::string body;
  std::vector<SeenRequest> seen;
};

// Left without braces so that cases can append fields. The values end in 2 while the session's
// refresh token is refresh-1, which makes old and new tokens easy to tell apart.
const std::string kTokens =
    R"("access_token": "access-2", "refresh_token": "refresh-2", "token_type": "bearer")";

// Makes a new client for each call, so no connection or other client state carries over from one
// case to the next.
TranscriptionResult<AuthConfig> refresh_with(TokenEndpoint& endpoint, const AuthConfig& session) {
  auto client = HttpClient::create();
  EXPECT_TRUE(client.has_value());
  return refresh_auth(*client, session);
}

TEST(Refresh, SendsTheRefreshTokenWithTheKeyAndNoAuthorization) {
  TokenEndpoint endpoint;
  endpoint.answer(200, "{" + kTokens + "}");
  AuthConfig session = testing::session_for(endpoint.server, 0);
  auto refreshed = refresh_with(endpoint, session);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().text();
  // A copy taken under the lock, so the reference and the header lookups below stay valid without
  // holding it.
  const auto seen = endpoint.requests();
  ASSERT_EQ(seen.size(), 1u);
  const SeenRequest& req = seen[0];
  EXPECT_EQ(req.path, "/auth/v1/token");
  EXPECT_EQ(req.grant_type, "refresh_token");
  EXPECT_EQ(req.body, R"({"refresh_token":"refresh-1"})");
  // Reports a missing header as "<absent>", so one EXPECT_EQ can check both a value and the
  // absence of a header.
  auto header = [&](const char* name) {
    auto it = req.headers.find(name);
    return it == req.headers.end() ? std::string("<absent>") : it->second;
  };
  EXPECT_EQ(header("apikey"), "publishable-key");
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("Accept"), "*/*");
  // The refresh is authorised by the apikey header and the token in the body; the session's access
  // token must not travel with it.
  EXPECT_EQ(header("Authorization"), "<absent>");
  EXPECT_EQ(header("User-Agent"), "<absent>");
}

TEST(Refresh, TrailingSlashesOfTheSupabaseUrlAreDropped) {
  TokenEndpoint endpoint;
  endpoint.answer(200, "{" + kTokens + "}");
  for (const std::string suffix : {"", "/", "///"}) {
    // A fresh session for each row, since the suffix is appended to the URL and would otherwise
    // pile up.
    AuthConfig session = testing::session_for(endpoint.server, 0);
    session.supabase_url += suffix;
    // Checks the built URL directly; the request after it checks that the client really uses that
    // path, without doubled slashes.
    EXPECT_EQ(refresh_url(session.supabase_url),
              endpoint.server.url("/auth/v1/token?grant_type=refresh_token"));
    ASSERT_TRUE(refresh_with(endpoint, session).has_value());
    EXPECT_EQ(endpoint.requests().back().path, "/auth/v1/token");
  }
}

// Each row appends fields to a valid token answer and states the session that must result. Expiry
// follows an order of preference: expires_at as given, else now plus expires_in, else now plus
// 3600 seconds. User id and email are replaced one by one, and whichever is missing or null keeps
// the old session's value.
TEST(Refresh, NewSessionFromTheAnswer) {
  struct Case {
    const char* name;
    std::string extra;                       // appended to the token fields
    std::optional<std::int64_t> expires_at;  // none: now + offset
    std::int64_t offset;
    std::string user_id;
    std::string user_email;
  };
  const std::vector<Case> cases = {
      {"expires_in only", R"(, "expires_in": 3600)", std::nullopt, 3600, "user-1",
       "ana@example.com"},
      {"expires_in of another length", R"(, "expires_in": 120)", std::nullopt, 120, "user-1",
       "ana@example.com"},
      {"expires_at wins over expires_in", R"(, "expires_in": 3600, "expires_at": 1234)", 1234, 0,
       "user-1", "ana@example.com"},
      {"expires_at kept even in the past", R"(, "expires_at": -5)", -5, 0, "user-1",
       "ana@example.com"},
      {"neither gives an hour", "", std::nullopt, 3600, "user-1", "ana@example.com"},
      {"email alone replaces only the email", R"(, "user": {"email": "bia@example.com"})",
       std::nullopt, 3600, "user-1", "bia@example.com"},
      {"id alone replaces only the id", R"(, "user": {"id": "user-2", "email": null})",
       std::nullopt, 3600, "user-2", "ana@example.com"},
      {"both replaced", R"(, "user": {"id": "user-2", "email": "bia@example.com"})", std::nullopt,
       3600, "user-2", "bia@example.com"},
      {"null user keeps both", R"(, "user": null)", std::nullopt, 3600, "user-1",
       "ana@example.com"},
  };
  TokenEndpoint endpoint;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint.answer(200, "{" + kTokens + c.extra + "}");
    const AuthConfig session = testing::session_for(endpoint.server, 0);
    // The clock is read on both sides of the call because the moment used inside it is unknown.
    // With expires_in 120, the result must lie between before + 120 and after + 120.
    const auto before = unix_now();
    auto refreshed = refresh_with(endpoint, session);
    const auto after = unix_now();
    ASSERT_TRUE(refreshed.has_value()) << refreshed.error().text();
    // Starting from the old session means that any field the refresh is not meant to touch must
    // come back unchanged.
    AuthConfig expected = session;
    expected.access_token = "access-2";
    expected.refresh_token = "refresh-2";
    expected.token_type = "bearer";
    expected.user_id = c.user_id;
    expected.user_email = c.user_email;
    if (c.expires_at) {
      expected.expires_at = *c.expires_at;
    } else {
      EXPECT_GE(refreshed->expires_at, before + c.offset);
      EXPECT_LE(refreshed->expires_at, after + c.offset);
      // Already checked against the range above, so it is copied over to let the comparison of the
      // whole session pass on the remaining fields.
      expected.expires_at = refreshed->expires_at;
    }
    EXPECT_EQ(*refreshed, expected);
  }
}

// Statuses 400 and 401 mean the login has expired, whatever the body says. Other failures carry
// the status and its reason phrase. The 403 row sends a complete set of tokens to show that a body
// which would decode does not rescue a failed status.
TEST(Refresh, FailuresByStatusAndBody) {
  struct Case {
    int status;
    std::string body;
    TranscriptionError error;
  };
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant"})", TranscriptionError::login_expired()},
      {401, "{}", TranscriptionError::login_expired()},
      {403, "{" + kTokens + "}",
       TranscriptionError::message("refresh failed with status 403 Forbidden")},
      {500, "",
       TranscriptionError::message("refresh failed with status 500 Internal Server Error")},
      {302, "", TranscriptionError::message("refresh failed with status 302 Found")},
  };
  TokenEndpoint endpoint;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    endpoint.answer(c.status, c.body);
    auto refreshed = refresh_with(endpoint, testing::session_for(endpoint.server, 0));
    ASSERT_FALSE(refreshed.has_value());
    EXPECT_EQ(refreshed.error(), c.error);
  }
  // A success status with token_type missing. The error must be the decoding text and not an
  // expired login; column 43 is the closing brace of this body.
  endpoint.answer(200, R"({"access_token": "a", "refresh_token": "r"})");
  auto undecodable = refresh_with(endpoint, testing::session_for(endpoint.server, 0));
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_EQ(undecodable.error(),
            TranscriptionError::message(
                "error decoding response body: missing field `token_type` at line 1 column 43"));
}

TEST(Refresh, UnreachableEndpointFailsWithTheClientText) {
  std::string url;
  {
    LoopbackServer gone;  // a port that was just free and is closed again
    gone.start();
    // The URL is kept while the server ends with the block, so the connection below finds nobody
    // listening.
    url = gone.url();
  }
  AuthConfig session;
  session.supabase_url = url;
  auto client = HttpClient::create();
  auto refreshed = refresh_auth(*client, session);
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().kind(), TranscriptionError::Kind::Message);
  // The text comes from the HTTP client and its wording is not fixed here; it just has to say
  // something.
  EXPECT_FALSE(refreshed.error().text().empty());
}

TEST(Refresh, HeaderValuesWithLineBreaksAreNeverSent) {
  TokenEndpoint endpoint;
  endpoint.answer(200, "{" + kTokens + "}");
  AuthConfig session = testing::session_for(endpoint.server, 0);
  // If this value were written out as it stands, the line break would end the apikey header and
  // start a second one, X-Injected.
  session.supabase_publishable_key = "key\r\nX-Injected: 1";
  auto refreshed = refresh_with(endpoint, session);
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().kind(), TranscriptionError::Kind::Message);
  // An error alone would not be enough: the request must be refused before anything reaches the
  // server.
  EXPECT_TRUE(endpoint.requests().empty());
}

}  // namespace
}  // namespace mirvo::cloud
