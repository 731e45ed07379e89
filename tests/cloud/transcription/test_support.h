#pragma once
// Shared pieces of the transcription client tests: a loopback HTTP server, WAV fixtures,
// sessions pointing at the server, and command collection.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/config.h"
#include "support/temp_dir.h"

namespace mirvo::cloud::testing {

// An httplib server on 127.0.0.1 with a free port. Add routes with http(), then start().
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& http() { return server_; }
  void start();
  // Stops serving and waits for the handlers; the destructor does this too.
  void stop();
  std::string url(const std::string& path = "") const;

  // Sleeps up to `duration` inside a handler, returning early when the server stops, so a
  // handler that stalls on purpose never holds up the end of a test.
  void pause(std::chrono::milliseconds duration) const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// A one-shot signal between the test and a server handler.
class Gate {
 public:
  void open();
  bool wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct FormItem {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string content;
};

// The multipart parts of a request, in the order they were sent.
std::vector<FormItem> read_form(const httplib::ContentReader& reader);
std::vector<std::string> names_of(const std::vector<FormItem>& items);
const FormItem* find_item(const std::vector<FormItem>& items, const std::string& name);

// Answers with `body` as an event stream, in pieces as given, pausing between them.
void stream_pieces(httplib::Response& res, const LoopbackServer& server,
                   std::vector<std::string> pieces, std::chrono::milliseconds pause_between);

// 16-bit PCM WAV files.
void write_wav(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
               const std::vector<std::int16_t>& samples);
// A sine of whole-hertz `frequency`.
std::vector<std::int16_t> tone(std::uint32_t rate, double seconds, double amplitude = 0.3,
                               int frequency = 440);
std::string read_bytes(const std::filesystem::path& path);

using mirvo::testing::TempDir;

// A session whose endpoints all point at `server`.
AuthConfig session_for(const LoopbackServer& server, std::int64_t expires_at);

// Everything waiting in the receiver, in order.
std::vector<AppCommand> drain(CommandReceiver& receiver);
// Waits until every sender is gone, collecting what arrives.
std::vector<AppCommand> collect_until_closed(CommandReceiver& receiver,
                                             std::chrono::milliseconds limit);
std::vector<std::string> command_names(const std::vector<AppCommand>& commands);

// Blocks until the wall clock has just entered a new second, so that a test comparing
// "now + 60" against a deadline computed an instant later cannot straddle a second.
void wait_for_fresh_second();

}  // namespace mirvo::cloud::testing
