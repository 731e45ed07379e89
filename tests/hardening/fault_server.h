#pragma once
// A loopback HTTP server whose every connection follows a script: it can answer correctly,
// stall, drip bytes, speak HTTP/1.0, or reset the connection in the middle of a body. Used
// where mirvo-platform has no switch for the misbehaviour a test needs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirvo::hardening {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::string head;
  std::string body;
};

class FaultServer;

// One accepted connection, as seen by a script.
class Connection {
 public:
  Connection(int fd, FaultServer& server) : fd_(fd), server_(server) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // The next request (head and a Content-Length body); false when the peer went away.
  bool read_request(ReceivedRequest& out);
  // False once the peer is gone.
  bool send(const std::string& bytes);
  // One byte every `interval` until done, the peer is gone or the server stops.
  bool drip(const std::string& bytes, std::chrono::milliseconds interval);
  // Waits `how_long`, or less when the server stops.
  void stall(std::chrono::milliseconds how_long);
  // Closes with a TCP reset instead of an orderly end.
  void reset();
  // An orderly end of everything sent (for bodies delimited by the close).
  void close();

 private:
  int fd_;
  FaultServer& server_;
  std::string pending_;  // bytes read past the last request
};

class FaultServer {
 public:
  using Script = std::function<void(Connection&)>;

  explicit FaultServer(Script script);
  // Stops stalls and drips, ends every connection and joins every thread.
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  int connections() const { return connections_.load(); }
  std::vector<ReceivedRequest> requests() const;

  // For Connection.
  bool stopping() const { return stopping_.load(); }
  void wait_unless_stopping(std::chrono::milliseconds how_long);
  void record(const ReceivedRequest& request);

 private:
  void accept_loop();

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> handlers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that refuses connections for as long as this object lives: the socket
// is bound, so nobody else gets the port, but it never listens.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The head of an answer: status line, the given header lines, blank line.
std::string http_head(const std::string& status_line, const std::vector<std::string>& headers = {});

}  // namespace mirvo::hardening
