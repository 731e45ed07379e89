// The event-stream reader on arbitrary response bodies, delivered over a real loopback
// connection as an HTTP/1.1 body that ends when the server closes. The commands it sends and
// the way the stream ends must agree with reading the same bytes line by line in memory, so
// the 8 KiB read buffer, line splitting and end-of-stream handling are all exercised.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "cloud/http_client.h"
#include "cloud/sse.h"
#include "cloud/text.h"
#include "core/channel.h"

namespace {

using namespace mirvo;
using namespace mirvo::cloud;

// Answers every connection with the body set by the current input.
class StreamServer {
 public:
  StreamServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname below reads back
    // which. Several fuzzing processes can therefore run side by side.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0) {
      std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread keeps using this object, so the server must never go away while the process runs.
    // The fuzz entry point holds it in a static.
    std::thread([this] { serve(); }).detach();  // lives as long as the fuzzing process
  }

  int port() const { return port_; }
  // To be called before the request is sent: the server thread copies the body only once it has
  // read the whole request.
  void set_body(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }

 private:
  // Connections are answered one after another on this single thread.
  void serve() {
    while (true) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      answer(fd);
      ::close(fd);
    }
  }

  // Reads the request to its end before answering, because closing a socket with unread input can
  // reset the connection and lose part of the answer.
  void answer(int fd) {
    std::string request;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
      // Searches everything received so far, so an end of headers split between two reads is still
      // found.
      head_end = request.find("\r\n\r\n");
    }
    std::size_t length = 0;
    for (std::string_view name : {"Content-Length:", "content-length:"}) {
      // The position test ignores a match inside the request body. Without the header the length
      // stays 0 and only the head is awaited.
      if (const auto at = request.find(name); at != std::string::npos && at < head_end) {
        length = std::strtoul(request.c_str() + at + name.size(), nullptr, 10);
      }
    }
    while (request.size() < head_end + 4 + length) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // No Content-Length is given, so the body ends where the connection does and arbitrary bytes
    // need no framing.
    std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
    {
      // Held only for the copy, so a slow reader does not keep set_body waiting.
      std::lock_guard lock(mutex_);
      answer += body_;
    }
    std::size_t sent = 0;
    while (sent < answer.size()) {
      // MSG_NOSIGNAL turns a hang-up by the reader into an error return; a SIGPIPE would end the
      // fuzzing process. A send may take only part of the data, hence the loop.
      const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the reader may stop after "done" and hang up
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string body_;
};

// What both ways of reading are reduced to for comparison. error stays empty when ok is true.
struct Outcome {
  std::vector<AppCommand> commands;
  bool ok = false;
  std::string error;
};

// The same bytes read line by line from memory.
Outcome read_in_memory(std::string_view body) {
  Outcome out;
  Channel channel = make_channel();
  const CommandSender& sender = channel.sender;
  // Every exit goes through here, so commands sent before an error or an early end are collected
  // as well.
  auto finish = [&](TranscriptionResult<void> result) {
    out.ok = result.has_value();
    if (!result) out.error = result.error().text();
    while (auto command = channel.receiver.try_recv()) out.commands.push_back(std::move(*command));
    return out;
  };
  std::string block;
  while (!body.empty()) {
    const std::size_t lf = body.find('\n');
    // The line keeps its line feed; a last line without one runs to the end of the body.
    const std::string_view line =
        body.substr(0, lf == std::string_view::npos ? body.size() : lf + 1);
    body.remove_prefix(line.size());
    // Checked line by line, so events before the bad line have already been sent. The message has
    // to equal the reader's word for word, since error texts are compared.
    if (!is_valid_utf8(line)) {
      return finish(failed(TranscriptionError::message("stream did not contain valid UTF-8")));
    }
    if (!is_blank(line)) {
      block += line;
      continue;
    }
    // A blank line closes the block: "data: x\n\n" hands over "data: x\n". Two blank lines in a
    // row hand over an empty block.
    auto handled = handle_sse_block(sender, block);
    if (!handled) return finish(failed(handled.error()));
    // True means the done event, after which any remaining bytes are ignored.
    if (*handled) return finish({});
    block.clear();
  }
  // A last block not closed by a blank line is still handled, so a done event there ends the
  // stream properly.
  if (!is_blank(block)) {
    auto handled = handle_sse_block(sender, block);
    if (!handled) return finish(failed(handled.error()));
    if (*handled) return finish({});
  }
  // Also the result for an empty body.
  return finish(failed(TranscriptionError::message("stream ended before done event")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Server and client are built on the first input and reused for all later ones.
  static StreamServer server;
  static HttpClient client = [] {
    HttpLimits limits;
    limits.connect = std::chrono::milliseconds(2000);
    limits.head = std::chrono::milliseconds(2000);
    limits.body_wait = std::chrono::milliseconds(2000);
    auto created = HttpClient::create(limits);
    if (!created) std::abort();
    return std::move(*created);
  }();

  const std::string_view body(reinterpret_cast<const char*>(data), size);
  server.set_body(std::string(body));

  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/stream";
  request.body = JsonBody{"{}"};
  auto response = client.post(std::move(request));
  // The server always answers 200, so anything else is a failure of the transport and not of the
  // input.
  if (!response || response->status() != 200) std::abort();

  Outcome over_network;
  {
    // A channel of its own, apart from the one in read_in_memory, so the two command lists cannot
    // mix.
    auto [sender, receiver] = make_channel();
    auto result = read_sse_response(sender, std::move(*response));
    over_network.ok = result.has_value();
    if (!result) over_network.error = result.error().text();
    while (auto command = receiver.try_recv()) over_network.commands.push_back(std::move(*command));
  }
  const Outcome expected = read_in_memory(body);
  // Commands are compared in order and content, so a lost, repeated or reordered one aborts as
  // surely as a different ending.
  if (over_network.ok != expected.ok || over_network.error != expected.error ||
      over_network.commands != expected.commands) {
    std::abort();
  }
  return 0;
}
