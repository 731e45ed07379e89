/*
 * Reads kernel input events from several descriptors on one thread and hands them to callbacks
 * together with the index of their source. `watch_input_events` prepares a stop pipe and, if
 * asked, a watch on the device folder, then starts an `EventReader`, whose loop polls them all.
 * Bytes pass through `read_from`, which cuts them into records, to `deliver`, which holds back
 * what follows a loss of events. Once started, the thread alone works on the source list, and the
 * callbacks run on it.
 */
#include "event_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace mirvo::linux_backend {

namespace {

bool is_event_node(const std::string& name) { return name.rfind("event", 0) == 0; }

// The device node a descriptor was opened on: a device unplugged and another plugged in
// under the same name get different nodes.
struct NodeId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const NodeId&) const = default;
};

std::optional<NodeId> node_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return NodeId{st.st_dev, st.st_ino};
}

// One source's byte stream, cut into input_event records.
struct Source {
  // An empty descriptor marks a free slot. Slots are never erased, so the indexes handed to the
  // callbacks stay valid for the other sources.
  UniqueFd fd;
  std::optional<NodeId> node;
  // A read may end in the middle of a record, for instance on a pipe; the front part waits here,
  // `filled` bytes long, for the next read.
  unsigned char pending[sizeof(input_event)] = {};
  std::size_t filled = 0;
  bool dropping = false;  // between SYN_DROPPED and the end of the report
};

class EventReader final : public TapHandle {
 public:
  // Sources get their indexes in the order of `fds`, without a call to `added`; that callback
  // reports later arrivals.
  EventReader(std::vector<UniqueFd> fds, const char* name, EvdevHandlers handlers, Pipe stop,
              std::optional<DeviceFolder> folder, UniqueFd inotify)
      : name_(name),
        handlers_(std::move(handlers)),
        stop_(std::move(stop)),
        folder_(std::move(folder)),
        inotify_(std::move(inotify)) {
    for (auto& fd : fds) {
      Source s;
      s.node = node_of(fd.get());
      s.fd = std::move(fd);
      sources_.push_back(std::move(s));
    }
  }

  // The byte makes the stop pipe readable, which ends a poll that otherwise waits without limit.
  // The join must come before the members are destroyed, as the thread uses them until it returns.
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
    // Devices that appeared between the caller's look and the folder's watch.
    if (folder_) {
      // Devices the caller already handed over are opened a second time here; `add` recognises
      // their node and lets the duplicate close.
      for (auto& fd : open_input_devices(folder_->keep, folder_->path)) add(std::move(fd));
    }
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({stop_.read.get(), POLLIN, 0});
      // poll skips negative descriptors and reports no events for them. Pushing -1 instead of
      // leaving the entry out keeps `fds[i + 2]` lined up with `sources_[i]`.
      fds.push_back({inotify_ ? inotify_.get() : -1, POLLIN, 0});
      bool any_open = false;
      for (const Source& s : sources_) {
        fds.push_back({s.fd ? s.fd.get() : -1, POLLIN, 0});
        any_open = any_open || static_cast<bool>(s.fd);
      }
      // With no source open and no folder watch nothing can arrive any more. With a watch the loop
      // goes on, waiting for a device to be plugged in.
      if (!any_open && !inotify_) return;
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the sources, so events that are ready in the same round as the stop are
      // not delivered.
      if (fds[0].revents != 0) return;
      // Sources first: an index given to a new device must not meet the old one's events.
      for (std::size_t i = 0; i + 2 < fds.size(); ++i) {
        if (fds[i + 2].revents != 0) read_from(i);
      }
      if (fds[1].revents != 0) read_folder_changes();
    }
  }

  void read_from(std::size_t index) {
    Source& s = sources_[index];
    unsigned char buffer[sizeof(input_event) * 64];
    const ssize_t n = ::read(s.fd.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {  // unplugged (ENODEV), or the writer closed the pipe
      s.fd.reset();
      s.node.reset();
      s.filled = 0;
      s.dropping = false;
      // Called after the slot is cleared, so it is already free for the next device.
      if (handlers_.ended) handlers_.ended(index);
      return;
    }
    // With 24-byte records, a read of 30 bytes delivers one record and leaves 6 bytes pending; the
    // next 18 complete the second.
    for (ssize_t i = 0; i < n; ++i) {
      s.pending[s.filled++] = buffer[i];
      if (s.filled == sizeof(input_event)) {
        input_event ev;
        std::memcpy(&ev, s.pending, sizeof ev);
        s.filled = 0;
        deliver(index, ev);
      }
    }
  }

  // The kernel sends SYN_DROPPED when its buffer overflowed. What follows, up to and including the
  // next SYN_REPORT, is incomplete and is discarded. For key A, SYN_DROPPED, key B, SYN_REPORT,
  // the handler sees key A and then a resync, but not key B.
  void deliver(std::size_t index, const input_event& ev) {
    Source& s = sources_[index];
    const bool syn = ev.type == EV_SYN;
    if (syn && ev.code == SYN_DROPPED) {
      s.dropping = true;
    } else if (!s.dropping) {
      handlers_.event(index, ev);
    } else if (syn && ev.code == SYN_REPORT) {
      s.dropping = false;
      // The descriptor goes along so that the handler can ask the device for its present state.
      if (handlers_.resync) handlers_.resync(index, s.fd.get());
    }
  }

  // A node created, moved in, or given new rights (udev grants access after creating it).
  void read_folder_changes() {
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n <= 0) {
      // A watch that fails is given up, and the loop carries on with the sources it has.
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) inotify_.reset();
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in length because of the name behind them. The position moves on before the
      // filters below, since a `continue` would otherwise meet the same record forever.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0 || !is_event_node(event->name)) continue;
      const auto path = folder_->path / event->name;
      // Opening may fail while the rights are still missing; the attribute change that grants them
      // brings another event and another try.
      UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      if (fd && folder_->keep(fd.get())) add(std::move(fd));
    }
  }

  void add(UniqueFd fd) {
    const auto node = node_of(fd.get());
    // `fd` is owned by this call, so both early returns close it.
    if (!node) return;
    for (const Source& s : sources_) {
      if (s.fd && s.node == node) return;  // watched already
    }
    // Takes the lowest free slot: with slots 0 and 2 open and 1 closed, the new device becomes 1;
    // with all three open it becomes 3.
    std::size_t index = 0;
    while (index < sources_.size() && sources_[index].fd) ++index;
    if (index == sources_.size()) sources_.emplace_back();
    sources_[index].fd = std::move(fd);
    sources_[index].node = node;
    sources_[index].filled = 0;
    sources_[index].dropping = false;
    if (handlers_.added) handlers_.added(index);
  }

  std::string name_;
  EvdevHandlers handlers_;
  Pipe stop_;
  std::optional<DeviceFolder> folder_;
  UniqueFd inotify_;
  std::vector<Source> sources_;
  std::thread thread_;
};

}  // namespace

// Asks the device for its bitmap of supported keys and tests one bit. With 64-bit words, code 100
// is bit 36 of word 1. A descriptor that does not answer the ioctl counts as not having the key.
bool reports_key(int fd, unsigned code) {
  if (code > KEY_MAX) return false;
  unsigned long bits[(KEY_MAX + 1) / (8 * sizeof(unsigned long)) + 1] = {};
  if (::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof bits), bits) < 0) return false;
  constexpr std::size_t per = 8 * sizeof(unsigned long);
  return (bits[code / per] >> (code % per)) & 1UL;
}

std::vector<UniqueFd> open_input_devices(const std::function<bool(int fd)>& keep,
                                         const std::filesystem::path& folder) {
  std::vector<UniqueFd> devices;
  // With an error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!is_event_node(entry.path().filename().string())) continue;
    UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // `keep` just borrows the descriptor; a rejected one is closed at the end of this round.
    if (fd && keep(fd.get())) devices.push_back(std::move(fd));
  }
  return devices;
}

// The watch is set up before the thread lists the folder, so a device that appears in between is
// found by one or the other, and `add` drops it if both find it.
Result<std::unique_ptr<TapHandle>> watch_input_events(std::vector<UniqueFd> sources,
                                                      const char* thread_name,
                                                      EvdevHandlers handlers,
                                                      std::optional<DeviceFolder> folder) {
  auto stop = make_pipe();
  if (!stop) return fail("could not create the evdev reader's stop pipe");
  UniqueFd inotify;
  if (folder) {
    // Without the watch, keyboards plugged in later are not read; the others still are.
    inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify && ::inotify_add_watch(inotify.get(), folder->path.c_str(),
                                       IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) {
      inotify.reset();
    }
  }
  auto reader =
      std::make_unique<EventReader>(std::move(sources), thread_name, std::move(handlers),
                                    std::move(*stop), std::move(folder), std::move(inotify));
  try {
    // If the thread cannot be created, `thread_` stays unjoinable and the reader's destructor has
    // nothing to wait for.
    reader->start();
  } catch (const std::system_error&) {
    return fail("could not start the evdev reader thread");
  }
  return std::unique_ptr<TapHandle>(std::move(reader));
}

}  // namespace mirvo::linux_backend
