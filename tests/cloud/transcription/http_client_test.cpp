// The run's HTTP client: time limits, connection reuse, abandoning a response.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "cloud/http_client.h"
#include "test_support.h"

namespace mirvo::cloud {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

HttpRequest post_to(const LoopbackServer& server, const std::string& path) {
  return HttpRequest{server.url(path), {}, JsonBody{"{}"}};
}

TEST(HttpClient, AHeadSlowerThanItsLimitFailsAsATimeOut) {
  LoopbackServer server;
  server.http().Post("/slow", [&](const httplib::Request&, httplib::Response& res) {
    server.pause(3s);
    res.set_content("{}", "application/json");
  });
  server.start();
  HttpLimits limits;
  limits.head = 300ms;
  auto client = HttpClient::create(limits);
  auto response = client->post(post_to(server, "/slow"));
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
}

TEST(HttpClient, RequestsShareOneConnectionAndSurviveAnAbandonedStream) {
  LoopbackServer server;
  std::mutex mutex;
  std::vector<int> ports;
  server.http().Post("/json", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    ports.push_back(req.remote_port);
    res.set_content("{\"ok\":true}", "application/json");
  });
  server.http().Post("/endless", [&](const httplib::Request&, httplib::Response& res) {
    testing::stream_pieces(res, server, {"data: 1\n\n", "data: 2\n\n"}, 5s);
  });
  server.start();
  auto client = HttpClient::create();
  for (int i = 0; i < 3; ++i) {
    auto response = client->post(post_to(server, "/json"));
    ASSERT_TRUE(response.has_value()) << response.error();
    auto body = response->read_to_string();
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, "{\"ok\":true}");
  }
  {
    auto stream = client->post(post_to(server, "/endless"));
    ASSERT_TRUE(stream.has_value());
    char first[4];
    ASSERT_TRUE(stream->read(first, sizeof first).has_value());
  }  // dropped half read
  auto after = client->post(post_to(server, "/json"));
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(after->read_to_string().value_or(""), "{\"ok\":true}");
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

TEST(HttpClient, OnlyWebSchemesAreFetched) {
  testing::TempDir dir;
  const auto secret = dir.path() / "secret.txt";
  std::ofstream(secret) << "do not read";
  auto client = HttpClient::create();
  for (const std::string& url : {"file://" + secret.string(), std::string("ftp://127.0.0.1/x")}) {
    SCOPED_TRACE(url);
    auto response = client->post(HttpRequest{url, {}, JsonBody{"{}"}});
    EXPECT_FALSE(response.has_value());
  }
}

}  // namespace
}  // namespace mirvo::cloud
