/*
 * Listens to raw key events on an X connection of its own and passes them to the shared tap logic.
 * Installation selects the events and creates a stop pipe, then hands both to a listener whose
 * thread sleeps in poll until the X socket or the pipe has something. Each key goes through a key
 * code mapping and a modifier tracker before it reaches the runtime. Destroying the returned
 * handle ends the thread.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#undef Status

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "key_listener.h"

#include <thread>

#include "base/fd.h"
#include "core/input/key_codes.h"
#include "core/input/tap_logic.h"
#include "core/log.h"
#include "display.h"

namespace mirvo::linux_backend {

namespace {

constexpr const char* kTapCreateFailed =
    "Input Monitoring or Accessibility permission is missing, or CGEventTap could not be "
    "created";
constexpr const char* kTapThreadFailed = "could not create run loop source for CGEventTap";

// Once start() has run, the display and the tracker are used by the listener thread alone; the
// destructor touches just the write end of the pipe and the thread object.
class KeyListener final : public TapHandle {
 public:
  KeyListener(DisplayPtr display, int xi_opcode, std::shared_ptr<SharedInputRuntime> runtime,
              UniqueFd stop_read, UniqueFd stop_write)
      : display_(std::move(display)),
        xi_opcode_(xi_opcode),
        runtime_(std::move(runtime)),
        stop_read_(std::move(stop_read)),
        stop_write_(std::move(stop_write)) {}

  // The byte wakes the endless poll in run(). The join has to finish before the members are
  // destroyed, since the thread uses them until it returns. A listener whose thread never started
  // skips both.
  ~KeyListener() override {
    if (thread_.joinable()) {
      const char byte = 1;
      [[maybe_unused]] auto n = ::write(stop_write_.get(), &byte, 1);
      thread_.join();
    }
  }

  void start() {
    thread_ = std::thread([this] { run(); });
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "mirvo-key-tap");
    Display* d = display_.get();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    for (;;) {
      // Xlib may already have read events from the socket into its own queue, where poll cannot
      // see them, so the queue is emptied before each sleep.
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        handle(event);
      }
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLHUP)) return;  // the X server went away
    }
  }

  void handle(XEvent& event) {
    XGenericEventCookie* cookie = &event.xcookie;
    // Generic events of other extensions can carry the same evtype numbers, so the opcode is
    // checked first.
    if (cookie->type != GenericEvent || cookie->extension != xi_opcode_) return;
    // The key details are not in the event itself and are fetched here; from this point each path
    // must reach XFreeEventData.
    if (!XGetEventData(display_.get(), cookie)) return;
    if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      const bool down = cookie->evtype == XI_RawKeyPress;
      // Keys without a Mac counterpart are left out: they can neither be a trigger nor
      // be recorded as one.
      if (auto key = keys::mac_key_for_x_keycode(static_cast<std::uint32_t>(raw->detail))) {
        if (auto tap = tracker_.key(*key, down)) {
          // A passive listener cannot withhold the event from other clients, so the drop
          // decision is ignored: the Fn key never reaches X11 clients anyway (its keycode
          // is beyond X's range).
          (void)handle_tap_event(*runtime_, tap->type, tap->key_code, tap->flags, MonoClock::now());
        }
      }
    }
    XFreeEventData(display_.get(), cookie);
  }

  DisplayPtr display_;
  int xi_opcode_;
  std::shared_ptr<SharedInputRuntime> runtime_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  keys::ModifierTracker tracker_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<TapHandle>> install_x11_key_listener(
    std::shared_ptr<SharedInputRuntime> runtime) {
  DisplayPtr display = open_display();
  int opcode = 0;
  if (!display || !has_xinput2(display.get(), &opcode)) return fail(kTapCreateFailed);

  XIEventMask mask;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  // XISetMask sets bit (event & 7) of byte (event >> 3): the raw press, 13, is bit 5 of byte 1,
  // and the release, 14, is bit 6 of the same byte.
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  mask.deviceid = XIAllMasterDevices;
  mask.mask_len = sizeof bits;
  mask.mask = bits;
  if (XISelectEvents(display.get(), DefaultRootWindow(display.get()), &mask, 1) != Success) {
    return fail(kTapCreateFailed);
  }
  // Sends the selection and waits for the server to process it, while this thread still has the
  // connection to itself.
  XSync(display.get(), False);

  auto pipe = make_pipe();
  if (!pipe) return fail(kTapThreadFailed);
  auto listener = std::make_unique<KeyListener>(std::move(display), opcode, std::move(runtime),
                                                std::move(pipe->read), std::move(pipe->write));
  try {
    listener->start();
  } catch (const std::system_error&) {
    // The thread object is still empty here, so destroying the listener closes the display and the
    // pipe without a join.
    return fail(kTapThreadFailed);
  }
  log_line("CGEventTap installed");
  return std::unique_ptr<TapHandle>(std::move(listener));
}

}  // namespace mirvo::linux_backend
