#include "input_taps.h"

#include <string>

#include "core/log.h"
#include "platform/backends.h"
#include "platform/evdev/fn_monitor.h"
#include "platform/evdev/key_reader.h"
#include "platform/x11/key_listener.h"

namespace mirvo::linux_backend {

KeyBackend choose_key_backend(SessionKind session, bool keyboard_readable) {
  if (session == SessionKind::X11) return KeyBackend::XInput2;
  return keyboard_readable ? KeyBackend::Evdev : KeyBackend::None;
}

namespace {

class LinuxInputTaps final : public InputTaps {
 public:
  // The warm-up settles a tap by posting a Fn press through it. Neither back end can post
  // the Fn key, and nothing here needs settling, so no warm-up events are posted and none
  // are waited for (suppressing two would swallow real presses).
  Result<std::unique_ptr<TapHandle>> install_keyboard_tap(
      std::shared_ptr<SharedInputRuntime> runtime) override {
    const SessionKind session = detect_session();
    std::vector<UniqueFd> keyboards;
    if (session == SessionKind::Wayland) keyboards = open_keyboards();
    switch (choose_key_backend(session, !keyboards.empty())) {
      case KeyBackend::XInput2: {
        auto tap = install_x11_key_listener(std::move(runtime));
        if (tap) {
          log_line(
              "keyboard tap installed (XInput 2 raw keys); no Fn warm-up posted: X11 cannot "
              "post the Fn key and the tap needs no settling");
        }
        return tap;
      }
      case KeyBackend::Evdev: {
        const std::size_t count = keyboards.size();
        auto tap = watch_key_events(std::move(keyboards), std::move(runtime),
                                    DeviceFolder{"/dev/input", is_keyboard_device});
        if (!tap) return tap;
        log_line("CGEventTap installed");
        log_line("keyboard tap installed (evdev, " + std::to_string(count) +
                 (count == 1 ? " keyboard" : " keyboards") +
                 " in /dev/input); no Fn warm-up posted: a reader of the devices cannot post keys "
                 "and needs no settling");
        return tap;
      }
      case KeyBackend::None: {
        // Nothing here can see other programs' keys: the desktop's key bindings drive the
        // trigger through `mirvo trigger`, and the app stays ready for them. The folder stays
        // watched, so a keyboard made readable later (the udev rule, the input group at the
        // next login) is read from then on.
        auto tap = watch_key_events({}, std::move(runtime),
                                    DeviceFolder{"/dev/input", is_keyboard_device});
        if (!tap) return tap;
        log_line(std::string("keyboard tap installed without keys: ") + kNoKeyBackendText);
        return tap;
      }
    }
    return fail("no key back end");
  }

  Result<std::unique_ptr<TapHandle>> install_fn_monitor(
      std::shared_ptr<SharedInputRuntime> runtime) override {
    return install_evdev_fn_monitor(std::move(runtime));
  }
};

}  // namespace

std::unique_ptr<InputTaps> make_input_taps() { return std::make_unique<LinuxInputTaps>(); }

}  // namespace mirvo::linux_backend
