#include "selection_clipboard.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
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

namespace mirvo::linux_backend {

namespace {

// The targets a text is offered as: what X11 toolkits ask for first, then the MIME names
// (which mutter's bridge and some toolkits use) and the old ones. All get the UTF-8 bytes.
const char* const kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain",
                                    "STRING", "TEXT"};

// Reading what the clipboard held before a paste: each target at most this long, all of them
// together at most this much.
constexpr auto kConvertLimit = std::chrono::seconds(1);
constexpr std::size_t kSnapshotCap = 16u << 20;

// How long a paste waits for the compositor to have taken up its new selection (see paste).
constexpr auto kBridgeLimit = std::chrono::seconds(1);

// A ChangeProperty request's own bytes besides its data (with BIG-REQUESTS' longer length).
constexpr std::size_t kRequestHeader = 32;

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

// One target of a selection we serve: the property's type and format it is written with.
struct Item {
  xcb_atom_t target = XCB_NONE;
  xcb_atom_t type = XCB_NONE;
  std::uint8_t format = 8;
  std::shared_ptr<const std::string> data;
  bool text = false;  // the text of a paste: a request for it is that text taken
};
using Payload = std::vector<Item>;

struct Atoms {
  xcb_atom_t clipboard = XCB_NONE;
  xcb_atom_t targets = XCB_NONE;
  xcb_atom_t timestamp = XCB_NONE;
  xcb_atom_t multiple = XCB_NONE;
  xcb_atom_t save_targets = XCB_NONE;
  xcb_atom_t incr = XCB_NONE;
  xcb_atom_t utf8_string = XCB_NONE;
  xcb_atom_t stamp = XCB_NONE;     // appended to on our window for a server time
  xcb_atom_t incoming = XCB_NONE;  // where another owner's data is put for us
  std::vector<xcb_atom_t> text;    // kTextTargets
};

}  // namespace

// The fields under "shared" are guarded by `worker.mutex`; the others belong to the thread that
// owns the connection (`run`), which alone touches it once it has started.
struct SelectionClipboard::State {
  // A selection of ours.
  struct Owner {
    std::uint64_t id = 0;
    std::shared_ptr<const Payload> payload;
    xcb_timestamp_t time = XCB_CURRENT_TIME;
  };
  // An ownership waiting for the server time it is taken with; `done` gets the owner's id,
  // 0 when it was not taken.
  struct PendingSet {
    Owner owner;
    std::uint64_t replaces = 0;  // when set, taken only while that selection of ours is current
    std::function<void(std::uint64_t)> done;
  };
  // Another owner's data asked for, with the room it may take.
  struct Conversion {
    xcb_atom_t target = XCB_NONE;
    std::size_t room = 0;
    std::promise<std::optional<Item>> result;
    std::future<std::optional<Item>> answer;  // taken before the request goes out
  };
  // What a paste waits for: a text target of its selection answered after the paste key.
  struct Watch {
    std::uint64_t owner_id = 0;
    std::uint64_t after_request = 0;
    int taken = 0;
    bool cancelled = false;
  };

  // ---- the connection's thread ----
  Connection connection;
  xcb_window_t window = XCB_NONE;
  Atoms atoms;
  std::size_t max_data = 0;  // the longest data one request may carry
  std::optional<Owner> current;
  std::uint64_t next_owner_id = 1;
  std::deque<PendingSet> pending_sets;
  std::shared_ptr<Conversion> conversion;
  bool connection_lost = false;

  // ---- shared ----
  ClipboardThread worker;      // its mutex guards the fields below
  std::uint64_t owner_id = 0;  // current's, 0 while we own nothing
  std::uint64_t read_id = 0;   // the last owner of ours whose text was read
  std::uint64_t requests = 0;  // requests to our selections so far
  std::optional<Watch> watch;
  std::mutex paste_mutex;  // one paste at a time

  ~State() {
    worker.stop();
    connection.reset();  // the window and the selection go with it
  }

  // Marks the clipboard unusable (the first reason stays) and answers whoever waits on it.
  void lose(const std::string& why) {
    if (!worker.lose(why)) return;
    auto sets = std::move(pending_sets);
    pending_sets.clear();
    for (auto& set : sets) {
      if (set.done) set.done(0);
    }
    if (conversion) {
      conversion->result.set_value(std::nullopt);
      conversion.reset();
    }
  }

  // ---- on the connection's thread ----

  // Our selection gone (replaced by ourselves, cleared, or taken by another client): for a
  // paste waiting on it, as if another had been set.
  void drop_current() {
    if (!current) return;
    {
      std::lock_guard lock(worker.mutex);
      if (watch && watch->owner_id == current->id) watch->cancelled = true;
      owner_id = 0;
    }
    worker.changed.notify_all();
    current.reset();
  }

  // Takes the selection for `payload` once the server has given a time for it (appending
  // nothing to a property of our window makes it send one).
  void request_ownership(std::shared_ptr<const Payload> payload,
                         std::function<void(std::uint64_t)> done, std::uint64_t replaces = 0) {
    if (!worker.usable()) {
      if (done) done(0);
      return;
    }
    PendingSet set;
    set.owner.id = next_owner_id++;
    set.owner.payload = std::move(payload);
    set.replaces = replaces;
    set.done = std::move(done);
    pending_sets.push_back(std::move(set));
    xcb_change_property(connection.get(), XCB_PROP_MODE_APPEND, window, atoms.stamp,
                        XCB_ATOM_INTEGER, 32, 0, nullptr);
  }

  void on_server_time(xcb_timestamp_t time) {
    if (pending_sets.empty()) return;
    PendingSet set = std::move(pending_sets.front());
    pending_sets.pop_front();
    if (set.replaces != 0 && (!current || current->id != set.replaces)) {
      if (set.done) set.done(0);
      return;
    }
    xcb_connection_t* c = connection.get();
    xcb_set_selection_owner(c, window, atoms.clipboard, time);
    // The server ignores an ownership older than the selection's last change.
    auto owner = reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms.clipboard), nullptr));
    if (!owner || owner->owner != window) {
      if (set.done) set.done(0);
      return;
    }
    drop_current();
    set.owner.time = time;
    current = set.owner;
    {
      std::lock_guard lock(worker.mutex);
      owner_id = current->id;
    }
    if (set.done) set.done(current->id);
  }

  // Handles every event the server sent before now (a SelectionClear on its way, say), so
  // `current` is what the server holds.
  void catch_up() {
    xcb_connection_t* c = connection.get();
    reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms.clipboard), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) {
      handle(event);
      std::free(event);
    }
  }

  // Gives the selection up (the clipboard is then empty).
  void clear_ownership() {
    if (!current || !worker.usable()) return;
    xcb_set_selection_owner(connection.get(), XCB_NONE, atoms.clipboard, current->time);
    drop_current();
  }

  void on_selection_request(const xcb_selection_request_event_t& e) {
    xcb_connection_t* c = connection.get();
    xcb_selection_notify_event_t answer{};
    answer.response_type = XCB_SELECTION_NOTIFY;
    answer.time = e.time;
    answer.requestor = e.requestor;
    answer.selection = e.selection;
    answer.target = e.target;
    answer.property = XCB_NONE;  // refused
    // A requestor of before ICCCM names no property: the target is the one.
    const xcb_atom_t property = e.property == XCB_NONE ? e.target : e.property;
    bool text_taken = false;
    if (current && e.selection == atoms.clipboard && e.owner == window) {
      if (e.target == atoms.targets) {
        std::vector<xcb_atom_t> offered = {atoms.targets, atoms.timestamp};
        for (const Item& item : *current->payload) offered.push_back(item.target);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, e.requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(offered.size()), offered.data());
        answer.property = property;
      } else if (e.target == atoms.timestamp) {
        const std::uint32_t time = current->time;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, e.requestor, property, XCB_ATOM_INTEGER, 32,
                            1, &time);
        answer.property = property;
      } else {
        for (const Item& item : *current->payload) {
          if (item.target != e.target) continue;
          // Larger data would go in pieces (INCR), which texts dictated here never need:
          // the request is refused instead.
          if (item.data->size() > max_data) break;
          const std::size_t unit = item.format / 8;
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, e.requestor, property, item.type,
                              item.format, static_cast<std::uint32_t>(item.data->size() / unit),
                              item.data->data());
          answer.property = property;
          text_taken = item.text;
          break;
        }
      }
    }
    xcb_send_event(c, 0, e.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&answer));
    if (!current) return;
    {
      std::lock_guard lock(worker.mutex);
      const std::uint64_t request = ++requests;
      if (text_taken) read_id = current->id;
      if (text_taken && watch && watch->owner_id == current->id && request > watch->after_request) {
        ++watch->taken;
      }
    }
    worker.changed.notify_all();
  }

  void on_selection_clear(const xcb_selection_clear_event_t& e) {
    if (e.selection != atoms.clipboard || e.owner != window) return;
    drop_current();
  }

  // Asks the selection's owner, when it is still `expected_owner`, for `target`; none when it
  // is not (or the clipboard is unusable).
  std::shared_ptr<Conversion> start_conversion(xcb_window_t expected_owner, xcb_atom_t target,
                                               std::size_t room) {
    if (!worker.usable()) return nullptr;
    xcb_connection_t* c = connection.get();
    auto owner = reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms.clipboard), nullptr));
    if (!owner || owner->owner != expected_owner) return nullptr;
    if (conversion) conversion->result.set_value(std::nullopt);
    conversion = std::make_shared<Conversion>();
    conversion->target = target;
    conversion->room = room;
    conversion->answer = conversion->result.get_future();
    xcb_delete_property(c, window, atoms.incoming);
    xcb_convert_selection(c, window, atoms.clipboard, target, atoms.incoming, XCB_CURRENT_TIME);
    return conversion;
  }

  void on_selection_notify(const xcb_selection_notify_event_t& e) {
    if (!conversion || e.requestor != window || e.selection != atoms.clipboard ||
        e.target != conversion->target) {
      return;
    }
    auto done = std::move(conversion);
    conversion.reset();
    if (e.property == XCB_NONE) {
      done->result.set_value(std::nullopt);
      return;
    }
    xcb_connection_t* c = connection.get();
    const auto units = static_cast<std::uint32_t>(
        std::min<std::size_t>((done->room + 3) / 4, std::numeric_limits<std::uint32_t>::max()));
    auto value = reply(xcb_get_property_reply(
        c, xcb_get_property(c, 1, window, e.property, XCB_GET_PROPERTY_TYPE_ANY, 0, units),
        nullptr));
    xcb_delete_property(c, window, e.property);
    // Data in pieces (INCR) is not read: that target is left out.
    if (!value || value->type == atoms.incr || value->bytes_after != 0 || value->format == 0) {
      done->result.set_value(std::nullopt);
      return;
    }
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(value.get()));
    if (length > done->room) {
      done->result.set_value(std::nullopt);
      return;
    }
    Item item;
    item.target = e.target;
    item.type = value->type;
    item.format = value->format;
    item.data = std::make_shared<const std::string>(
        static_cast<const char*>(xcb_get_property_value(value.get())), length);
    done->result.set_value(std::move(item));
  }

  void handle(const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        on_selection_request(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
        break;
      case XCB_SELECTION_CLEAR:
        on_selection_clear(*reinterpret_cast<const xcb_selection_clear_event_t*>(event));
        break;
      case XCB_SELECTION_NOTIFY:
        on_selection_notify(*reinterpret_cast<const xcb_selection_notify_event_t*>(event));
        break;
      case XCB_PROPERTY_NOTIFY: {
        const auto& e = *reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (e.window == window && e.atom == atoms.stamp && e.state == XCB_PROPERTY_NEW_VALUE) {
          on_server_time(e.time);
        }
        break;
      }
      default: break;  // errors (a requestor's window gone before its answer) and the rest
    }
  }

  // The thread that owns the connection: idle means blocked in poll.
  void run() {
    // A write to a server that went away raises SIGPIPE for this thread, which blocks it.
    sigset_t pipe_only;  // blocked on this thread (ClipboardThread)
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);

    xcb_connection_t* c = connection.get();
    const int display_fd = xcb_get_file_descriptor(c);
    for (;;) {
      if (!worker.run_commands()) break;

      if (!connection_lost) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
          handle(event);
          std::free(event);
        }
        if (xcb_connection_has_error(c) != 0 || xcb_flush(c) <= 0) {
          connection_lost = true;
          lose("the connection to the X server was lost");
          const timespec now{0, 0};
          while (::sigtimedwait(&pipe_only, nullptr, &now) == SIGPIPE) {
          }
        }
      }

      pollfd fds[2] = {{worker.wake_fd(), POLLIN, 0}, {display_fd, POLLIN, 0}};
      const int ready = ::poll(fds, connection_lost ? 1 : 2, -1);
      if (ready < 0 && errno != EINTR) {
        lose(posix_error("waiting on the X connection", errno));
        break;
      }
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) worker.clear_wake();
    }
    worker.finish();
  }

  std::shared_ptr<const Payload> text_payload(const std::string& text) const {
    auto bytes = std::make_shared<const std::string>(text);
    auto payload = std::make_shared<Payload>();
    for (const xcb_atom_t target : atoms.text) {
      payload->push_back(
          Item{target, target == atoms.text.back() ? atoms.utf8_string : target, 8, bytes, true});
    }
    return payload;
  }
};

SelectionClipboard::SelectionClipboard(std::unique_ptr<State> state) : state_(std::move(state)) {}

SelectionClipboard::~SelectionClipboard() = default;

Result<std::unique_ptr<SelectionClipboard>> SelectionClipboard::connect(
    const std::string& display) {
  auto s = std::make_unique<State>();
  int screen_number = 0;
  s->connection.reset(xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number));
  xcb_connection_t* c = s->connection.get();
  if (xcb_connection_has_error(c) != 0) return fail("no X display to connect to");

  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return fail("the X display has no such screen");

  std::vector<std::string> names = {"CLIPBOARD",   "TARGETS",      "TIMESTAMP",
                                    "MULTIPLE",    "SAVE_TARGETS", "INCR",
                                    "UTF8_STRING", "_MIRVO_TIME",  "_MIRVO_CLIPBOARD"};
  for (const char* name : kTextTargets) names.emplace_back(name);
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (const std::string& name : names) {
    cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()));
  }
  std::vector<xcb_atom_t> atoms;
  for (auto cookie : cookies) {
    auto answer = reply(xcb_intern_atom_reply(c, cookie, nullptr));
    if (!answer) return fail("the X server did not answer");
    atoms.push_back(answer->atom);
  }
  Atoms& a = s->atoms;
  a.clipboard = atoms[0];
  a.targets = atoms[1];
  a.timestamp = atoms[2];
  a.multiple = atoms[3];
  a.save_targets = atoms[4];
  a.incr = atoms[5];
  a.utf8_string = atoms[6];
  a.stamp = atoms[7];
  a.incoming = atoms[8];
  a.text.assign(atoms.begin() + 9, atoms.end());
  // "TEXT" (last) is answered as UTF8_STRING, the others as themselves; STRING gets UTF-8 too,
  // as every toolkit of today reads it.
  const std::size_t max_request = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
  if (max_request <= kRequestHeader) return fail("the X server did not answer");
  s->max_data = max_request - kRequestHeader;

  // An unmapped window of our own: it owns the selection and receives others' data and the
  // server's times.
  s->window = xcb_generate_id(c);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  auto made = xcb_request_check(
      c, xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, s->window, screens.data->root, 0, 0, 1,
                                   1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                   XCB_CW_EVENT_MASK, &events));
  if (made) {
    std::free(made);
    return fail("the X server refused a window for the clipboard");
  }
  State* raw = s.get();
  if (auto started = s->worker.start([raw] { raw->run(); }); !started) {
    return fail(started.error());
  }
  return std::unique_ptr<SelectionClipboard>(new SelectionClipboard(std::move(s)));
}

void SelectionClipboard::set_text(const std::string& text) {
  State& s = *state_;
  if (s.worker.drops_text()) return;
  auto payload = s.text_payload(text);
  s.worker.post([&s, payload] { s.request_ownership(payload, {}); });
}

Status SelectionClipboard::paste(const std::string& text,
                                 const std::function<Status()>& press_paste,
                                 std::chrono::milliseconds limit) {
  State& s = *state_;
  std::lock_guard one_paste(s.paste_mutex);
  if (!s.worker.usable()) return fail("the clipboard is not available: " + s.worker.why_gone());

  // 1. What the clipboard holds now: our own selection, or every target its owner offers.
  struct Plan {
    std::shared_ptr<const Payload> own;
    xcb_window_t owner = XCB_NONE;
  };
  const Plan plan = s.worker.call([&s] {
    Plan p;
    if (!s.worker.usable()) return p;
    s.catch_up();
    if (s.current) {
      p.own = s.current->payload;
      return p;
    }
    xcb_connection_t* c = s.connection.get();
    auto owner = reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, s.atoms.clipboard), nullptr));
    if (owner) p.owner = owner->owner;
    return p;
  });
  if (!s.worker.usable()) return fail("the clipboard is not available: " + s.worker.why_gone());

  // One target of the other owner, waited for at most kConvertLimit; none when it did not
  // answer in time, refused, or the owner changed.
  bool owner_changed = false;
  auto convert = [&s, &plan, &owner_changed](xcb_atom_t target,
                                             std::size_t room) -> std::optional<Item> {
    auto conversion = s.worker.call(
        [&s, &plan, target, room] { return s.start_conversion(plan.owner, target, room); });
    if (!conversion) {
      owner_changed = true;
      return std::nullopt;
    }
    auto& result = conversion->answer;
    if (result.wait_for(kConvertLimit) != std::future_status::ready) {
      s.worker.call([&s, &conversion] {
        if (s.conversion == conversion) {
          s.conversion->result.set_value(std::nullopt);
          s.conversion.reset();
        }
      });
    }
    return result.get();
  };

  auto snapshot = std::make_shared<Payload>();
  if (plan.own) {
    *snapshot = *plan.own;
  } else if (plan.owner != XCB_NONE) {
    std::vector<xcb_atom_t> targets;
    if (auto list = convert(s.atoms.targets, kSnapshotCap);
        list && list->format == 32 && list->type == XCB_ATOM_ATOM) {
      const auto* atoms = reinterpret_cast<const xcb_atom_t*>(list->data->data());
      targets.assign(atoms, atoms + list->data->size() / sizeof(xcb_atom_t));
    }
    std::size_t total = 0;
    std::vector<xcb_atom_t> seen;
    for (const xcb_atom_t target : targets) {
      if (target == s.atoms.targets || target == s.atoms.timestamp || target == s.atoms.multiple ||
          target == s.atoms.save_targets || target == XCB_NONE ||
          std::find(seen.begin(), seen.end(), target) != seen.end()) {
        continue;
      }
      seen.push_back(target);
      auto item = convert(target, kSnapshotCap - total);
      if (owner_changed) break;  // what was read is what it held before
      if (!item) continue;
      total += item->data->size();
      snapshot->push_back(std::move(*item));
    }
  }

  // 2. The text on the clipboard, taken up by the compositor, then the paste key. mutter
  // bridges a new X11 owner to its Wayland clients: it asks for its targets, tells the
  // focused client, and then at once reads the text to keep a copy for when the owner goes
  // (its clipboard manager). A key pressed before that would paste the old text, and that
  // read is no paste: the paste waits for it, at most kBridgeLimit.
  std::promise<std::uint64_t> owned;
  auto owned_id = owned.get_future();
  s.worker.post([&s, &owned, payload = s.text_payload(text)] {
    s.request_ownership(payload, [&owned](std::uint64_t id) { owned.set_value(id); });
  });
  const std::uint64_t pasted = owned_id.get();
  if (pasted == 0) {
    if (!s.worker.usable()) return fail("the clipboard is not available: " + s.worker.why_gone());
    return fail("the clipboard could not be taken");
  }
  {
    std::unique_lock lock(s.worker.mutex);
    s.worker.changed.wait_for(lock, kBridgeLimit, [&s, pasted] {
      return s.read_id == pasted || s.owner_id != pasted || !s.worker.why_gone_locked().empty();
    });
    s.watch = State::Watch{pasted, s.requests, 0, false};
  }
  if (Status pressed = press_paste(); !pressed) {
    std::lock_guard lock(s.worker.mutex);
    s.watch.reset();
    return pressed;
  }

  // 3. An application asks for the text.
  State::Watch seen;
  std::string gone;
  {
    std::unique_lock lock(s.worker.mutex);
    s.worker.changed.wait_for(lock, limit, [&s] {
      return s.watch->taken > 0 || s.watch->cancelled || !s.worker.why_gone_locked().empty();
    });
    seen = *s.watch;
    s.watch.reset();
    gone = s.worker.why_gone_locked();
  }
  if (seen.taken == 0) return untaken_paste(gone, seen.cancelled, limit);

  // 4. What it held before, unless something else has been put on it meanwhile.
  s.worker.call([&s, pasted, snapshot] {
    if (!s.worker.usable()) return;
    s.catch_up();
    if (!s.current || s.current->id != pasted) return;
    if (snapshot->empty()) {
      s.clear_ownership();
    } else {
      s.request_ownership(snapshot, {}, pasted);
    }
  });
  return {};
}

}  // namespace mirvo::linux_backend
