/*
 * Runs an HTTP server on a background thread and builds the inputs and readers that tests need
 * around it. A test registers routes, calls start(), and only then takes addresses from url() or
 * session_for(), because the port is unknown until start() has bound it. Handlers run on the
 * server's threads and share only the stop flag with the test, which pause() polls so that stop()
 * can join quickly. Fixtures are built as whole in-memory buffers: tone() feeds write_wav(), and
 * read_bytes() returns a file for byte comparison. The channel helpers turn queued commands into
 * vectors that can be compared as a whole.
 */
#include "test_support.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace mirvo::cloud::testing {

LoopbackServer::LoopbackServer() = default;

// The thread has to be joined before the members go away: destroying a std::thread that is still
// joinable terminates the process.
LoopbackServer::~LoopbackServer() { stop(); }

// The flag goes up first so that handlers sitting in pause() leave within about 5 ms; otherwise
// the join could last as long as their stall. The joinable() check lets the destructor repeat an
// explicit stop() and covers a server that was never started.
void LoopbackServer::stop() {
  stopping_ = true;
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

// Binding happens on the calling thread, so port_ is set before the serving thread exists. The
// final loop holds the caller until the server reports that it is running, so a request sent right
// after start() finds it accepting.
void LoopbackServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::pause(std::chrono::milliseconds duration) const {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

// The predicate is tested before sleeping, so an open() that came earlier still counts, and
// spurious wakeups are ignored. Returns false if the gate is still shut when the timeout runs out.
bool Gate::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return open_; });
}

// httplib calls the first callback once at the start of a part and the second for each block of
// its data. A large part arrives in several blocks, which is why content is appended to the last
// item; a part without data keeps an empty string.
std::vector<FormItem> read_form(const httplib::ContentReader& reader) {
  std::vector<FormItem> items;
  reader(
      [&](const httplib::MultipartFormData& header) {
        items.push_back({header.name, header.filename, header.content_type, {}});
        return true;
      },
      [&](const char* data, std::size_t size) {
        items.back().content.append(data, size);
        return true;
      });
  return items;
}

std::vector<std::string> names_of(const std::vector<FormItem>& items) {
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

// The pointer refers into `items`, so it is valid only while that vector lives unchanged. With
// duplicate names the first one wins; without a match the result is null.
const FormItem* find_item(const std::vector<FormItem>& items, const std::string& name) {
  for (const auto& item : items) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

// The provider runs after this function has returned, so pieces and cursor live in shared
// pointers, and copies of the callback advance the same cursor. `server` is held by reference and
// must outlive the response. With two pieces, the first call writes piece 0 at once; the second
// pauses, writes piece 1 and ends the stream.
void stream_pieces(httplib::Response& res, const LoopbackServer& server,
                   std::vector<std::string> pieces, std::chrono::milliseconds pause_between) {
  auto shared = std::make_shared<std::vector<std::string>>(std::move(pieces));
  auto next = std::make_shared<std::size_t>(0);
  res.set_chunked_content_provider("text/event-stream", [&server, shared, next, pause_between](
                                                            std::size_t, httplib::DataSink& sink) {
    if (*next > 0) server.pause(pause_between);
    if (*next < shared->size()) {
      const std::string& piece = (*shared)[(*next)++];
      // An empty piece writes nothing but still moves the cursor, so it only adds a pause. A
      // failed write returns false, which makes httplib give up on the response.
      if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
    }
    if (*next == shared->size()) sink.done();
    return true;
  });
}

// Header numbers are emitted byte by byte in little-endian order, whatever the host uses, while
// the samples are copied straight from memory and so rely on a little-endian host. Samples for
// several channels must already be interleaved.
void write_wav(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
               const std::vector<std::int16_t>& samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](std::uint16_t v) {
    out.put(static_cast<char>(v & 0xFF));
    out.put(static_cast<char>(v >> 8));
  };
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 16000 mono samples give 32000 data bytes,
  // 32036 here and a file of 32044 bytes.
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(data_bytes);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(data_bytes));
}

// `amplitude` is a fraction of full scale and must stay within 1 to fit 16 bits; 0.3 peaks near
// 9830. The sample count is rounded, so 16000 Hz for 1.0 s gives exactly 16000 samples.
std::vector<std::int16_t> tone(std::uint32_t rate, double seconds, double amplitude,
                               int frequency) {
  const auto n = static_cast<std::size_t>(std::llround(rate * seconds));
  // A whole-hertz tone fits a whole number of cycles into one second, so one second is
  // computed and repeated: long fixtures stay cheap to build.
  std::vector<std::int16_t> second(rate);
  const double step = 2.0 * M_PI * frequency / rate;
  for (std::size_t i = 0; i < second.size(); ++i) {
    second[i] =
        static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(step * double(i))));
  }
  std::vector<std::int16_t> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = second[i % rate];
  return samples;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// `expires_at` is in Unix seconds, so 0 stands for a session that expired long ago. The "-1"
// suffix lets tests tell these tokens from the "-2" pair expected after a refresh.
AuthConfig session_for(const LoopbackServer& server, std::int64_t expires_at) {
  AuthConfig a;
  a.access_token = "access-1";
  a.refresh_token = "refresh-1";
  a.expires_at = expires_at;
  a.token_type = "bearer";
  a.user_id = "user-1";
  a.user_email = "ana@example.com";
  a.supabase_url = server.url();
  a.supabase_publishable_key = "publishable-key";
  a.transcribe_audio_url = server.url("/transcribe");
  return a;
}

std::vector<AppCommand> drain(CommandReceiver& receiver) {
  std::vector<AppCommand> commands;
  while (auto c = receiver.try_recv()) commands.push_back(std::move(*c));
  return commands;
}

// Receiving in 50 ms slices lets the loop recheck both conditions, so it can overrun `limit` by
// about one slice. Reaching the limit is not reported: the caller simply gets what has arrived so
// far.
std::vector<AppCommand> collect_until_closed(CommandReceiver& receiver,
                                             std::chrono::milliseconds limit) {
  std::vector<AppCommand> commands;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!receiver.closed() && std::chrono::steady_clock::now() < until) {
    if (auto c = receiver.recv_for(std::chrono::milliseconds(50)))
      commands.push_back(std::move(*c));
  }
  return commands;
}

std::vector<std::string> command_names(const std::vector<AppCommand>& commands) {
  std::vector<std::string> names;
  for (const auto& c : commands) names.emplace_back(command_name(c));
  return names;
}

void wait_for_fresh_second() {
  const auto start = unix_now();
  while (unix_now() == start) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace mirvo::cloud::testing
