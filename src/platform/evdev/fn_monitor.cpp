#include "fn_monitor.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/input/tap_logic.h"
#include "core/log.h"

namespace mirvo::linux_backend {

namespace {

// One source's byte stream, cut into input_event records; remembers the HID usage the
// kernel reports (MSC_SCAN) just before a key within the same report.
struct Source {
  UniqueFd fd;
  unsigned char pending[sizeof(input_event)] = {};
  std::size_t filled = 0;
  std::optional<std::uint32_t> scan;
};

class FnMonitor final : public TapHandle {
 public:
  FnMonitor(std::vector<UniqueFd> fds, std::shared_ptr<SharedInputRuntime> runtime, Pipe stop)
      : runtime_(std::move(runtime)), stop_(std::move(stop)) {
    for (auto& fd : fds) {
      Source s;
      s.fd = std::move(fd);
      sources_.push_back(std::move(s));
    }
  }

  ~FnMonitor() override {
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
    pthread_setname_np(pthread_self(), "mirvo-fn-evdev");
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({stop_.read.get(), POLLIN, 0});
      for (const Source& s : sources_) fds.push_back({s.fd ? s.fd.get() : -1, POLLIN, 0});
      bool any_open = false;
      for (const Source& s : sources_) any_open = any_open || static_cast<bool>(s.fd);
      if (!any_open) return;
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (fds[i + 1].revents != 0) read_from(sources_[i]);
      }
    }
  }

  void read_from(Source& s) {
    unsigned char buffer[sizeof(input_event) * 64];
    const ssize_t n = ::read(s.fd.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {  // unplugged, or the writer closed the pipe
      s.fd.reset();
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      s.pending[s.filled++] = buffer[i];
      if (s.filled == sizeof(input_event)) {
        input_event ev;
        std::memcpy(&ev, s.pending, sizeof ev);
        s.filled = 0;
        handle(s, ev);
      }
    }
  }

  void handle(Source& s, const input_event& ev) {
    if (ev.type == EV_MSC && ev.code == MSC_SCAN) {
      s.scan = static_cast<std::uint32_t>(ev.value);
    } else if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
      s.scan.reset();
    } else if (ev.type == EV_KEY && ev.code == KEY_FN && ev.value != 2) {
      // Auto-repeat (2) is left out: the HID element reports changes of its value only.
      // The usage logged is the one the kernel saw, else the Fn element's own.
      const std::uint32_t page = s.scan ? (*s.scan >> 16) : 0xFF;
      const std::uint32_t usage = s.scan ? (*s.scan & 0xFFFF) : 0x3;
      log_fn_hid_candidate(page, usage, ev.value);
      apply_fn_hid_value(*runtime_, ev.value, MonoClock::now());
    }
  }

  std::shared_ptr<SharedInputRuntime> runtime_;
  Pipe stop_;
  std::vector<Source> sources_;
  std::thread thread_;
};

bool reports_fn_key(int fd) {
  unsigned long bits[(KEY_MAX + 1) / (8 * sizeof(unsigned long)) + 1] = {};
  if (::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof bits), bits) < 0) return false;
  constexpr std::size_t per = 8 * sizeof(unsigned long);
  return (bits[KEY_FN / per] >> (KEY_FN % per)) & 1UL;
}

}  // namespace

Result<std::unique_ptr<TapHandle>> watch_fn_events(std::vector<UniqueFd> sources,
                                                   std::shared_ptr<SharedInputRuntime> runtime) {
  auto stop = make_pipe();
  if (!stop) return fail("could not create the Fn monitor's stop pipe");
  auto monitor =
      std::make_unique<FnMonitor>(std::move(sources), std::move(runtime), std::move(*stop));
  try {
    monitor->start();
  } catch (const std::system_error&) {
    return fail("could not start the Fn monitor thread");
  }
  return std::unique_ptr<TapHandle>(std::move(monitor));
}

Result<std::unique_ptr<TapHandle>> install_evdev_fn_monitor(
    std::shared_ptr<SharedInputRuntime> runtime) {
  std::vector<UniqueFd> keyboards;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/input", ec)) {
    if (entry.path().filename().string().rfind("event", 0) != 0) continue;
    UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd && reports_fn_key(fd.get())) keyboards.push_back(std::move(fd));
  }
  if (keyboards.empty()) {
    return fail(
        "no readable keyboard in /dev/input reports the Fn key (KEY_FN); "
        "reading it needs access to the keyboard's event device");
  }
  auto monitor = watch_fn_events(std::move(keyboards), std::move(runtime));
  if (monitor) log_line("IOHID Fn tap installed");
  return monitor;
}

}  // namespace mirvo::linux_backend
