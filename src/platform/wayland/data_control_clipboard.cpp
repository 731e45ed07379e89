#include "data_control_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error_text.h"
#include "base/fd.h"
#include "core/log.h"
#include "platform/clipboard_thread.h"
#include "platform/wayland/handles.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace mirvo::linux_backend {

namespace {

// The types a text is offered as: what Wayland toolkits ask for first, then the names X11
// clients (through XWayland) and older programs use.
const char* const kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT",
                                  "STRING"};

// Reading what the clipboard held before a paste: each type at most this long, all of them
// together at most this much.
constexpr auto kReadLimitPerType = std::chrono::seconds(1);
constexpr std::size_t kSnapshotCap = 16u << 20;

struct ManagerDeleter {
  void operator()(zwlr_data_control_manager_v1* m) const {
    zwlr_data_control_manager_v1_destroy(m);
  }
};
struct DeviceDeleter {
  void operator()(zwlr_data_control_device_v1* d) const { zwlr_data_control_device_v1_destroy(d); }
};
struct SourceDeleter {
  void operator()(zwlr_data_control_source_v1* s) const { zwlr_data_control_source_v1_destroy(s); }
};
struct OfferDeleter {
  void operator()(zwlr_data_control_offer_v1* o) const { zwlr_data_control_offer_v1_destroy(o); }
};
struct CallbackDeleter {
  void operator()(wl_callback* c) const { wl_callback_destroy(c); }
};
using DataControlManager = std::unique_ptr<zwlr_data_control_manager_v1, ManagerDeleter>;
using DataControlDevice = std::unique_ptr<zwlr_data_control_device_v1, DeviceDeleter>;
using DataControlSource = std::unique_ptr<zwlr_data_control_source_v1, SourceDeleter>;
using DataControlOffer = std::unique_ptr<zwlr_data_control_offer_v1, OfferDeleter>;
using WaylandCallback = std::unique_ptr<wl_callback, CallbackDeleter>;

// What a source of ours serves: its types in the order offered, each with its bytes.
using Payload = std::vector<std::pair<std::string, std::shared_ptr<const std::string>>>;

Payload text_payload(const std::string& text) {
  auto bytes = std::make_shared<const std::string>(text);
  Payload payload;
  for (const char* type : kTextTypes) payload.emplace_back(type, bytes);
  return payload;
}

}  // namespace

// The fields under "shared" are guarded by `worker.mutex`; the others belong to the thread that
// owns the connection (`run`), which alone touches the Wayland objects once it has started.
struct DataControlClipboard::State {
  // A source of ours while the compositor may still ask it for data.
  struct Source {
    std::uint64_t id = 0;
    DataControlSource proxy;
    std::shared_ptr<const Payload> payload;
    State* state = nullptr;
  };
  // The selection of another client (or ours, seen from the compositor's side).
  struct Offer {
    DataControlOffer proxy;
    std::vector<std::string> types;
  };
  // A reader's pipe being filled.
  struct Transfer {
    UniqueFd fd;
    std::shared_ptr<const std::string> data;
    std::size_t written = 0;
    std::uint64_t source_id = 0;
    std::uint64_t seq = 0;
  };
  // A wl_display.sync whose answer runs `then`.
  struct PendingSync {
    WaylandCallback callback;
    std::function<void()> then;
    State* state = nullptr;
  };
  // What a paste waits for: transfers of its source that began after the paste key.
  struct Watch {
    std::uint64_t source_id = 0;
    std::uint64_t after_seq = 0;
    int in_flight = 0;
    int completed = 0;
    bool cancelled = false;
  };

  // ---- the connection's thread ----
  WaylandDisplay display;
  WaylandRegistry registry;
  WaylandSeat seat;
  DataControlManager manager;
  DataControlDevice device;
  std::map<zwlr_data_control_offer_v1*, std::unique_ptr<Offer>> offers;  // introduced, not shown
  std::unique_ptr<Offer> selection;  // the current selection's offer, none when empty
  std::uint64_t selection_generation = 0;
  std::map<std::uint64_t, std::unique_ptr<Source>> sources;
  std::uint64_t current_source = 0;  // ours while it is the selection we set last
  std::uint64_t next_source_id = 1;
  std::list<Transfer> transfers;
  std::list<std::unique_ptr<PendingSync>> syncs;
  bool connection_lost = false;  // the display is no longer read

  // ---- shared ----
  ClipboardThread worker;   // its mutex guards the fields below
  std::uint64_t sends = 0;  // data requests to our sources so far
  std::optional<Watch> watch;
  std::mutex paste_mutex;  // one paste at a time

  ~State() {
    worker.stop();
    release_wayland();
  }

  // Every Wayland object goes before the display it belongs to.
  void release_wayland() {
    syncs.clear();
    transfers.clear();
    current_source = 0;
    sources.clear();
    selection.reset();
    offers.clear();
    device.reset();
    manager.reset();
    seat.reset();
    registry.reset();
    display.reset();
  }

  // The same once the compositor has answered everything sent before (the events it sent
  // meanwhile, such as a new selection, have been handled).
  template <typename F>
  auto call_after_sync(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    worker.post([this, &task] { after_sync([&task] { task(); }); });
    return result.get();
  }

  // Runs `f` on the connection's thread and waits until the compositor has handled what it sent.
  template <typename F>
  auto call_then_sync(F f) -> decltype(f()) {
    using R = decltype(f());
    std::promise<R> done;
    auto result = done.get_future();
    worker.post([this, &f, &done] {
      R value = f();
      after_sync([&done, value] { done.set_value(value); });
    });
    return result.get();
  }

  // Marks the clipboard unusable (the first reason stays) and wakes whoever waits on it.
  void lose(const std::string& why) {
    if (!worker.lose(why)) return;
    // Whoever waits for an answer of the compositor gets one now.
    auto pending = std::move(syncs);
    syncs.clear();
    for (auto& sync : pending) sync->then();
  }

  // ---- on the connection's thread ----

  void after_sync(std::function<void()> then) {
    if (!worker.usable()) {
      then();
      return;
    }
    auto sync = std::make_unique<PendingSync>();
    sync->callback.reset(wl_display_sync(display.get()));
    sync->then = std::move(then);
    sync->state = this;
    wl_callback_add_listener(sync->callback.get(), &kSyncListener, sync.get());
    syncs.push_back(std::move(sync));
  }

  static void on_sync_done(void* data, wl_callback*, std::uint32_t) {
    auto* sync = static_cast<PendingSync*>(data);
    State* s = sync->state;
    for (auto it = s->syncs.begin(); it != s->syncs.end(); ++it) {
      if (it->get() != sync) continue;
      auto done = std::move(*it);
      s->syncs.erase(it);
      done->then();
      return;
    }
  }
  static constexpr wl_callback_listener kSyncListener = {on_sync_done};

  // A new source serving `payload`, made the selection; the one set before is dropped.
  std::uint64_t set_selection(std::shared_ptr<const Payload> payload) {
    if (!worker.usable()) return 0;
    auto source = std::make_unique<Source>();
    source->id = next_source_id++;
    source->proxy.reset(zwlr_data_control_manager_v1_create_data_source(manager.get()));
    source->payload = std::move(payload);
    source->state = this;
    zwlr_data_control_source_v1_add_listener(source->proxy.get(), &kSourceListener, source.get());
    for (const auto& [type, bytes] : *source->payload) {
      zwlr_data_control_source_v1_offer(source->proxy.get(), type.c_str());
    }
    zwlr_data_control_device_v1_set_selection(device.get(), source->proxy.get());
    drop_current_source();
    current_source = source->id;
    const std::uint64_t id = source->id;
    sources.emplace(id, std::move(source));
    return id;
  }

  void clear_selection() {
    if (!worker.usable()) return;
    zwlr_data_control_device_v1_set_selection(device.get(), nullptr);
    drop_current_source();
  }

  // Our selection replaced by ourselves: for a paste waiting on it, as if another had been set.
  void drop_current_source() {
    if (current_source == 0) return;
    {
      std::lock_guard lock(worker.mutex);
      if (watch && watch->source_id == current_source) watch->cancelled = true;
    }
    worker.changed.notify_all();
    sources.erase(current_source);
    current_source = 0;
  }

  static void on_send(void* data, zwlr_data_control_source_v1*, const char* mime_type, int fd) {
    auto* source = static_cast<Source*>(data);
    source->state->serve(*source, mime_type, UniqueFd(fd));
  }

  static void on_cancelled(void* data, zwlr_data_control_source_v1*) {
    auto* source = static_cast<Source*>(data);
    State* s = source->state;
    const std::uint64_t id = source->id;
    {
      std::lock_guard lock(s->worker.mutex);
      if (s->watch && s->watch->source_id == id) s->watch->cancelled = true;
    }
    s->worker.changed.notify_all();
    if (s->current_source == id) s->current_source = 0;
    s->sources.erase(id);  // destroys the source (and `source`)
  }
  static constexpr zwlr_data_control_source_v1_listener kSourceListener = {on_send, on_cancelled};

  void serve(const Source& source, const char* mime_type, UniqueFd fd) {
    Transfer transfer;
    {
      std::lock_guard lock(worker.mutex);
      transfer.seq = ++sends;
    }
    transfer.source_id = source.id;
    for (const auto& [type, bytes] : *source.payload) {
      if (type == mime_type) {
        transfer.data = bytes;
        break;
      }
    }
    if (!transfer.data) return;  // a type not offered: the reader gets an empty answer
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
    transfer.fd = std::move(fd);
    {
      std::lock_guard lock(worker.mutex);
      if (watched(transfer)) ++watch->in_flight;
    }
    transfers.push_back(std::move(transfer));
    auto it = std::prev(transfers.end());
    if (write_some(*it)) transfers.erase(it);
  }

  bool watched(const Transfer& transfer) const {
    return watch && watch->source_id == transfer.source_id && transfer.seq > watch->after_seq;
  }

  // Writes what the pipe takes now; true when the transfer is over (all written, or the
  // reader went away) and its pipe closed.
  bool write_some(Transfer& transfer) {
    const std::string& data = *transfer.data;
    while (transfer.written < data.size()) {
      const ssize_t n = ::write(transfer.fd.get(), data.data() + transfer.written,
                                data.size() - transfer.written);
      if (n > 0) {
        transfer.written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return false;
      if (n < 0 && errno == EPIPE) discard_sigpipe();
      finish(transfer, false);
      return true;
    }
    finish(transfer, true);
    return true;
  }

  void finish(Transfer& transfer, bool complete) {
    transfer.fd.reset();
    {
      std::lock_guard lock(worker.mutex);
      if (!watched(transfer)) return;
      --watch->in_flight;
      if (complete) ++watch->completed;
    }
    worker.changed.notify_all();
  }

  // A write into a pipe whose reader has gone raises SIGPIPE for this thread, which blocks
  // it; the pending signal is taken away so it is never delivered.
  static void discard_sigpipe() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    const timespec now{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &now) == SIGPIPE) {
    }
  }

  static void on_data_offer(void* data, zwlr_data_control_device_v1*,
                            zwlr_data_control_offer_v1* proxy) {
    auto* s = static_cast<State*>(data);
    auto offer = std::make_unique<Offer>();
    offer->proxy.reset(proxy);
    zwlr_data_control_offer_v1_add_listener(proxy, &kOfferListener, offer.get());
    s->offers[proxy] = std::move(offer);
  }

  static void on_selection(void* data, zwlr_data_control_device_v1*,
                           zwlr_data_control_offer_v1* proxy) {
    auto* s = static_cast<State*>(data);
    ++s->selection_generation;
    s->selection.reset();  // the previous offer is destroyed
    if (!proxy) return;
    auto it = s->offers.find(proxy);
    if (it == s->offers.end()) return;
    s->selection = std::move(it->second);
    s->offers.erase(it);
  }

  static void on_finished(void* data, zwlr_data_control_device_v1*) {
    auto* s = static_cast<State*>(data);
    s->lose("the compositor took the data control of the clipboard away");
  }

  // Only with version 2, which is not bound: such an offer is dropped.
  static void on_primary_selection(void* data, zwlr_data_control_device_v1*,
                                   zwlr_data_control_offer_v1* proxy) {
    if (proxy) static_cast<State*>(data)->offers.erase(proxy);
  }

  static constexpr zwlr_data_control_device_v1_listener kDeviceListener = {
      on_data_offer, on_selection, on_finished, on_primary_selection};

  static void on_offer_type(void* data, zwlr_data_control_offer_v1*, const char* mime_type) {
    static_cast<Offer*>(data)->types.emplace_back(mime_type);
  }
  static constexpr zwlr_data_control_offer_v1_listener kOfferListener = {on_offer_type};

  // The thread that owns the connection: idle means blocked in poll.
  void run() {
    wl_display* d = display.get();
    const int display_fd = wl_display_get_fd(d);
    std::vector<pollfd> fds;
    for (;;) {
      bool reading = false;
      bool flush_pending = false;
      if (!connection_lost) {
        for (;;) {
          if (wl_display_prepare_read(d) == 0) {
            reading = true;
            break;
          }
          if (wl_display_dispatch_pending(d) < 0) break;
        }
        if (reading && wl_display_flush(d) < 0) {
          if (errno == EAGAIN) {
            flush_pending = true;
          } else {
            wl_display_cancel_read(d);
            reading = false;
          }
        }
        if (!reading) connection_broken();
      }

      fds.clear();
      fds.push_back({worker.wake_fd(), POLLIN, 0});
      if (reading) {
        fds.push_back({display_fd, static_cast<short>(POLLIN | (flush_pending ? POLLOUT : 0)), 0});
      }
      const std::size_t first_transfer = fds.size();
      for (const Transfer& t : transfers) fds.push_back({t.fd.get(), POLLOUT, 0});

      const int ready = ::poll(fds.data(), fds.size(), -1);
      if (ready < 0 && errno != EINTR) {
        if (reading) wl_display_cancel_read(d);
        lose(posix_error("waiting on the Wayland connection", errno));
        break;
      }

      // The transfers first: handling events may add some.
      if (ready > 0) {
        auto it = transfers.begin();
        for (std::size_t i = first_transfer; i < fds.size() && it != transfers.end(); ++i) {
          if (fds[i].revents != 0 && write_some(*it)) {
            it = transfers.erase(it);
          } else {
            ++it;
          }
        }
      }

      if (reading) {
        if (ready > 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
          if (wl_display_read_events(d) < 0) connection_broken();
        } else {
          wl_display_cancel_read(d);
        }
        if (!connection_lost && wl_display_dispatch_pending(d) < 0) connection_broken();
      }

      if (ready > 0 && (fds[0].revents & POLLIN) != 0) worker.clear_wake();
      if (!worker.run_commands()) break;
    }
    // Readers still being served get what was written so far.
    release_wayland();
    worker.finish();
  }

  void connection_broken() {
    connection_lost = true;
    lose("the connection to the Wayland compositor was lost");
  }
};

DataControlClipboard::DataControlClipboard(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

DataControlClipboard::~DataControlClipboard() = default;

namespace {

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t /*version*/) {
  auto* s = static_cast<DataControlClipboard::State*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !s->seat) {
    s->seat.reset(static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 &&
             !s->manager) {
    // Version 1: the clipboard only; version 2 adds the primary selection, not used here.
    s->manager.reset(static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1)));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

Result<std::unique_ptr<DataControlClipboard>> DataControlClipboard::connect(
    const std::string& display) {
  auto s = std::make_unique<State>();
  s->display.reset(wl_display_connect(display.empty() ? nullptr : display.c_str()));
  if (!s->display) return fail("no Wayland compositor to connect to");
  s->registry.reset(wl_display_get_registry(s->display.get()));
  if (!s->registry) return fail("the Wayland compositor did not answer");
  wl_registry_add_listener(s->registry.get(), &kRegistryListener, s.get());
  if (wl_display_roundtrip(s->display.get()) < 0) {
    return fail("the Wayland compositor did not answer");
  }
  if (!s->manager) return fail("the Wayland compositor offers no data control of the clipboard");
  if (!s->seat) return fail("the Wayland compositor has no seat");
  s->device.reset(zwlr_data_control_manager_v1_get_data_device(s->manager.get(), s->seat.get()));
  if (!s->device) return fail("the Wayland compositor gave no data control device");
  zwlr_data_control_device_v1_add_listener(s->device.get(), &State::kDeviceListener, s.get());
  // The first selection event comes with the device.
  if (wl_display_roundtrip(s->display.get()) < 0) {
    return fail("the Wayland compositor refused the data control of the clipboard");
  }
  if (!s->worker.usable()) return fail(s->worker.why_gone());
  State* raw = s.get();
  if (auto started = s->worker.start([raw] { raw->run(); }); !started) {
    return fail(started.error());
  }
  return std::unique_ptr<DataControlClipboard>(new DataControlClipboard(std::move(s)));
}

void DataControlClipboard::set_text(const std::string& text) {
  State& s = *state_;
  if (s.worker.drops_text()) return;
  auto payload = std::make_shared<const Payload>(text_payload(text));
  s.worker.post([&s, payload] { s.set_selection(payload); });
}

namespace {

// Reads `fd` to its end within `limit`, taking at most `room` bytes; none when it did not end
// in time, failed or held more.
std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds limit, std::size_t room) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (out.size() + static_cast<std::size_t>(n) > room) return std::nullopt;
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return out;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) {
      return std::nullopt;
    }
  }
}

}  // namespace

Status DataControlClipboard::paste(const std::string& text,
                                   const std::function<Status()>& press_paste,
                                   std::chrono::milliseconds limit) {
  State& s = *state_;
  std::lock_guard one_paste(s.paste_mutex);
  if (!s.worker.usable()) return fail("the clipboard is not available: " + s.worker.why_gone());

  // 1. What the clipboard holds now: our own data, or every type the other client offers.
  struct Plan {
    std::shared_ptr<const Payload> own;
    std::uint64_t generation = 0;
    std::vector<std::string> types;
  };
  const Plan plan = s.call_after_sync([&s] {
    Plan p;
    if (!s.worker.usable()) return p;
    if (auto own = s.sources.find(s.current_source); own != s.sources.end()) {
      p.own = own->second->payload;
    } else if (s.selection) {
      p.generation = s.selection_generation;
      p.types = s.selection->types;
    }
    return p;
  });
  if (!s.worker.usable()) return fail("the clipboard is not available: " + s.worker.why_gone());
  auto snapshot = std::make_shared<Payload>();
  if (plan.own) {
    *snapshot = *plan.own;
  } else {
    std::size_t total = 0;
    for (const std::string& type : plan.types) {
      auto pipe = make_pipe();
      if (!pipe) continue;
      const int flags = ::fcntl(pipe->read.get(), F_GETFL);
      if (flags < 0 || ::fcntl(pipe->read.get(), F_SETFL, flags | O_NONBLOCK) != 0) continue;
      const int write_end = pipe->write.get();
      const bool asked = s.worker.call([&s, &plan, &type, write_end] {
        if (!s.worker.usable() || !s.selection || s.selection_generation != plan.generation) {
          return false;
        }
        // The descriptor is duplicated into the request: ours is closed below.
        zwlr_data_control_offer_v1_receive(s.selection->proxy.get(), type.c_str(), write_end);
        return true;
      });
      pipe->write.reset();
      if (!asked) break;  // the selection changed: what was read is what it held before
      auto bytes = read_to_end(pipe->read.get(), kReadLimitPerType, kSnapshotCap - total);
      if (!bytes) continue;
      total += bytes->size();
      snapshot->emplace_back(type, std::make_shared<const std::string>(std::move(*bytes)));
    }
  }

  // 2. The text on the clipboard (the focused application has been told), then the paste key.
  const std::uint64_t pasted =
      s.call_then_sync([&s, payload = std::make_shared<const Payload>(text_payload(text))] {
        return s.set_selection(payload);
      });
  if (pasted == 0) return fail("the clipboard is not available: " + s.worker.why_gone());
  {
    std::lock_guard lock(s.worker.mutex);
    s.watch = State::Watch{pasted, s.sends, 0, 0, false};
  }
  if (Status pressed = press_paste(); !pressed) {
    std::lock_guard lock(s.worker.mutex);
    s.watch.reset();
    return pressed;
  }

  // 3. An application reads the text to its end.
  State::Watch seen;
  std::string gone;
  {
    std::unique_lock lock(s.worker.mutex);
    s.worker.changed.wait_for(lock, limit, [&s] {
      return s.watch->completed > 0 || (s.watch->cancelled && s.watch->in_flight == 0) ||
             !s.worker.why_gone_locked().empty();
    });
    seen = *s.watch;
    s.watch.reset();
    gone = s.worker.why_gone_locked();
  }
  if (seen.completed == 0) return untaken_paste(gone, seen.cancelled, limit);

  // 4. What it held before, unless something else has been put on it meanwhile.
  s.worker.call([&s, pasted, snapshot] {
    if (s.current_source != pasted || !s.worker.usable()) return;
    if (snapshot->empty()) {
      s.clear_selection();
    } else {
      s.set_selection(snapshot);
    }
  });
  return {};
}

}  // namespace mirvo::linux_backend
