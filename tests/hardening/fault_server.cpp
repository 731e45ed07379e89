/*
 * Runs a TCP server on a loopback port and hands each accepted connection to the caller's script
 * on a thread of its own. The script drives its Connection, reading requests and sending,
 * dripping, stalling or cutting off the answer, while parsed requests are recorded in the server
 * under its mutex. Shutdown rests on one stop flag: socket waits poll in short slices to notice
 * it, and timed waits sleep on a condition variable that the destructor signals. A second kind of
 * port is bound but never listens, so connecting to it fails.
 */
#include "fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace mirvo::hardening {

namespace {

// The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads it
// back into `port`. The caller owns the returned descriptor.
int bound_loopback_socket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

std::string base_url(int port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Looks for the header at the start of each line after the request line, ignoring case. Without
// one it returns 0, so the request is taken to have no body.
std::size_t content_length(const std::string& head) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    static constexpr char kName[] = "content-length:";
    if (head.size() - at < sizeof kName - 1) break;
    if (::strncasecmp(head.c_str() + at, kName, sizeof kName - 1) == 0) {
      return std::strtoul(head.c_str() + at + sizeof kName - 1, nullptr, 10);
    }
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- connection

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

// Starts from the bytes left over by the previous call, so requests sent back to back on one
// connection are not lost. Returns false on end of stream, on a receive error or when the server
// stops; a partly read request is then dropped and not recorded.
bool Connection::read_request(ReceivedRequest& out) {
  std::string data = std::move(pending_);
  pending_.clear();
  char buffer[16384];
  auto fill = [&]() {
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      // The 100 ms slice bounds how long a silent peer can delay noticing the stop flag.
      const int ready = ::poll(&p, 1, 100);
      if (server_.stopping()) return false;
      if (ready <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  };
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return false;
  }
  out.head = data.substr(0, head_end + 4);
  const std::size_t length = content_length(out.head);
  while (data.size() < head_end + 4 + length) {
    if (!fill()) return false;
  }
  out.body = data.substr(head_end + 4, length);
  pending_ = data.substr(head_end + 4 + length);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the method is 3 characters and the target
  // is the 2 from position 4, "/a".
  const std::size_t sp1 = out.head.find(' ');
  const std::size_t sp2 = out.head.find(' ', sp1 + 1);
  out.method = out.head.substr(0, sp1);
  out.target = out.head.substr(sp1 + 1, sp2 - sp1 - 1);
  server_.record(out);
  return true;
}

bool Connection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (server_.stopping()) return false;
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
    // peer into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool Connection::drip(const std::string& bytes, std::chrono::milliseconds interval) {
  for (const char c : bytes) {
    if (!send(std::string(1, c))) return false;
    server_.wait_unless_stopping(interval);
    if (server_.stopping()) return false;
  }
  return true;
}

void Connection::stall(std::chrono::milliseconds how_long) {
  server_.wait_unless_stopping(how_long);
}

void Connection::reset() {
  // Lingering for zero seconds makes close discard unsent data and send a reset.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd_);
  // Keeps the destructor from closing a descriptor number that another thread may have been given
  // since.
  fd_ = -1;
}

void Connection::close() {
  ::shutdown(fd_, SHUT_WR);
  ::close(fd_);
  fd_ = -1;
}

// ---------------------------------------------------------------- server

FaultServer::FaultServer(Script script) : script_(std::move(script)) {
  listener_ = bound_loopback_socket(port_);
  if (::listen(listener_, 64) != 0) throw std::runtime_error("listen failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

FaultServer::~FaultServer() {
  {
    // The flag changes under the mutex so that a waiter cannot test it, miss the notification and
    // then sleep its full time.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  // The acceptor goes first: it alone adds to handlers_, so after this join the list can be walked
  // without the lock.
  acceptor_.join();
  ::close(listener_);
  for (auto& handler : handlers_) handler.join();
}

std::string FaultServer::url(const std::string& path) const { return base_url(port_, path); }

std::vector<ReceivedRequest> FaultServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FaultServer::record(const ReceivedRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
}

void FaultServer::wait_unless_stopping(std::chrono::milliseconds how_long) {
  std::unique_lock lock(mutex_);
  stop_signal_.wait_for(lock, how_long, [this] { return stopping_.load(); });
}

// Every handler thread calls the same script_ object, possibly at the same time, so state a script
// captures must stand concurrent use.
void FaultServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Without this, small writes such as dripped bytes could be held back and merged into one
    // segment.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    std::lock_guard lock(mutex_);
    handlers_.emplace_back([this, fd] {
      Connection connection(fd, *this);
      script_(connection);
    });
  }
}

// ---------------------------------------------------------------- refusing port

RefusingPort::RefusingPort() { fd_ = bound_loopback_socket(port_); }
RefusingPort::~RefusingPort() { ::close(fd_); }
std::string RefusingPort::url(const std::string& path) const { return base_url(port_, path); }

std::string http_head(const std::string& status_line, const std::vector<std::string>& headers) {
  std::string head = status_line + "\r\n";
  for (const auto& header : headers) head += header + "\r\n";
  return head + "\r\n";
}

}  // namespace mirvo::hardening
