#include "event_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace mirvo::linux_backend {

namespace {

// One source's byte stream, cut into input_event records.
struct Source {
  UniqueFd fd;
  unsigned char pending[sizeof(input_event)] = {};
  std::size_t filled = 0;
};

class EventReader final : public TapHandle {
 public:
  EventReader(std::vector<UniqueFd> fds, const char* name, EvdevHandlers handlers, Pipe stop)
      : name_(name), handlers_(std::move(handlers)), stop_(std::move(stop)) {
    for (auto& fd : fds) {
      Source s;
      s.fd = std::move(fd);
      sources_.push_back(std::move(s));
    }
  }

  ~EventReader() override {
    if (thread_.joinable()) {
      const char byte = 1;
      [[maybe_unused]] auto n = ::write(stop_.write.get(), &byte, 1);
      thread_.join();
    }
  }

  void start() {
    thread_ = std::thread([this] { run(); });
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), name_.c_str());
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({stop_.read.get(), POLLIN, 0});
      bool any_open = false;
      for (const Source& s : sources_) {
        fds.push_back({s.fd ? s.fd.get() : -1, POLLIN, 0});
        any_open = any_open || static_cast<bool>(s.fd);
      }
      if (!any_open) return;
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (fds[i + 1].revents != 0) read_from(i);
      }
    }
  }

  void read_from(std::size_t index) {
    Source& s = sources_[index];
    unsigned char buffer[sizeof(input_event) * 64];
    const ssize_t n = ::read(s.fd.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {  // unplugged (ENODEV), or the writer closed the pipe
      s.fd.reset();
      if (handlers_.ended) handlers_.ended(index);
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      s.pending[s.filled++] = buffer[i];
      if (s.filled == sizeof(input_event)) {
        input_event ev;
        std::memcpy(&ev, s.pending, sizeof ev);
        s.filled = 0;
        handlers_.event(index, ev);
      }
    }
  }

  std::string name_;
  EvdevHandlers handlers_;
  Pipe stop_;
  std::vector<Source> sources_;
  std::thread thread_;
};

}  // namespace

bool reports_key(int fd, unsigned code) {
  if (code > KEY_MAX) return false;
  unsigned long bits[(KEY_MAX + 1) / (8 * sizeof(unsigned long)) + 1] = {};
  if (::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof bits), bits) < 0) return false;
  constexpr std::size_t per = 8 * sizeof(unsigned long);
  return (bits[code / per] >> (code % per)) & 1UL;
}

std::vector<UniqueFd> open_input_devices(const std::function<bool(int fd)>& keep) {
  std::vector<UniqueFd> devices;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/input", ec)) {
    if (entry.path().filename().string().rfind("event", 0) != 0) continue;
    UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd && keep(fd.get())) devices.push_back(std::move(fd));
  }
  return devices;
}

Result<std::unique_ptr<TapHandle>> watch_input_events(std::vector<UniqueFd> sources,
                                                      const char* thread_name,
                                                      EvdevHandlers handlers) {
  auto stop = make_pipe();
  if (!stop) return fail("could not create the evdev reader's stop pipe");
  auto reader = std::make_unique<EventReader>(std::move(sources), thread_name, std::move(handlers),
                                              std::move(*stop));
  try {
    reader->start();
  } catch (const std::system_error&) {
    return fail("could not start the evdev reader thread");
  }
  return std::unique_ptr<TapHandle>(std::move(reader));
}

}  // namespace mirvo::linux_backend
