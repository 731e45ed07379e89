#include "core/log.h"
#include "platform/backends.h"
#include "platform/evdev/fn_monitor.h"
#include "platform/x11/key_listener.h"

namespace mirvo::linux_backend {

namespace {

class LinuxInputTaps final : public InputTaps {
 public:
  Result<std::unique_ptr<TapHandle>> install_keyboard_tap(
      std::shared_ptr<SharedInputRuntime> runtime) override {
    auto tap = install_x11_key_listener(std::move(runtime));
    if (tap) {
      // The warm-up settles a tap by posting a Fn press through it. X11 can neither post
      // nor deliver the Fn key, and nothing here needs settling, so no warm-up events are
      // posted and none are waited for (suppressing two would swallow real presses).
      log_line(
          "keyboard tap installed (XInput 2 raw keys); no Fn warm-up posted: X11 cannot "
          "post the Fn key and the tap needs no settling");
    }
    return tap;
  }

  Result<std::unique_ptr<TapHandle>> install_fn_monitor(
      std::shared_ptr<SharedInputRuntime> runtime) override {
    return install_evdev_fn_monitor(std::move(runtime));
  }
};

}  // namespace

std::unique_ptr<InputTaps> make_input_taps() { return std::make_unique<LinuxInputTaps>(); }

}  // namespace mirvo::linux_backend
