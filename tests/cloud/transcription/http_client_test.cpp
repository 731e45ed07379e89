// The run's HTTP client: time limits, connection reuse, abandoning a response.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
  std::mutex mutex;  // made before the server, so they outlive the server's threads
  std::vector<int> ports;
  LoopbackServer server;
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
  std::lock_guard lock(mutex);  // written on the server's threads
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

// A loopback port that accepts connections into its backlog and never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  // Whether anyone has connected so far.
  bool connected() const {
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return false;
    ::close(peer);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Other schemes fail before any connection: the FTP row points at a port that is listening,
// so only the scheme check can make it fail without a connection.
TEST(HttpClient, OnlyWebSchemesAreFetched) {
  testing::TempDir dir;
  const auto secret = dir.path() / "secret.txt";
  std::ofstream(secret) << "do not read";
  SilentListener listener;
  HttpLimits limits;
  limits.connect = limits.head = limits.body_wait = 2s;
  auto client = HttpClient::create(limits);
  const std::string port = std::to_string(listener.port());
  for (const std::string& url : {"file://" + secret.string(), "ftp://127.0.0.1:" + port + "/x",
                                 "gopher://127.0.0.1:" + port + "/x"}) {
    SCOPED_TRACE(url);
    auto response = client->post(HttpRequest{url, {}, JsonBody{"{}"}});
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().find("do not read"), std::string::npos) << response.error();
    EXPECT_FALSE(listener.connected());
  }
  // The same listener over http is reached (and then times out), so the rows above were
  // refused for their scheme alone.
  auto web = client->post(HttpRequest{"http://127.0.0.1:" + port + "/x", {}, JsonBody{"{}"}});
  EXPECT_FALSE(web.has_value());
  EXPECT_TRUE(listener.connected());
}

}  // namespace
}  // namespace mirvo::cloud
