#include "key_reader.h"

#include <linux/input.h>
#include <sys/ioctl.h>

#include <array>
#include <bitset>

#include "core/input/key_codes.h"
#include "core/input/tap_logic.h"

namespace mirvo::linux_backend {

namespace {

constexpr std::size_t kKeyCount = KEY_CNT;

class KeyboardState {
 public:
  KeyboardState(std::size_t keyboards, std::shared_ptr<SharedInputRuntime> runtime)
      : runtime_(std::move(runtime)), held_(keyboards) {}

  void handle(std::size_t index, const input_event& ev) {
    if (ev.type != EV_KEY || ev.code >= kKeyCount) return;
    // Auto-repeat (2) is no new press: the logic ignores repeated key-downs of the shortcut,
    // and a key repeating on one keyboard must not cancel a dictation held on another.
    if (ev.value == 1) {
      press(index, ev.code);
    } else if (ev.value == 0) {
      release(index, ev.code);
    }
  }

  // A keyboard plugged in: it holds nothing yet.
  void added(std::size_t index) {
    if (index >= held_.size()) held_.resize(index + 1);
    held_[index].reset();
  }

  // The keyboard went away: its keys are let go, or a held shortcut would stay down.
  void ended(std::size_t index) {
    reconcile(index, [](std::size_t) { return false; });
  }

  // Records of the keyboard were lost: its keys are taken as the device holds them now.
  void resync(std::size_t index, int fd) {
    unsigned long bits[kKeyCount / (8 * sizeof(unsigned long)) + 1] = {};
    if (::ioctl(fd, EVIOCGKEY(sizeof bits), bits) < 0) return;
    constexpr std::size_t per = 8 * sizeof(unsigned long);
    reconcile(index,
              [&](std::size_t code) { return ((bits[code / per] >> (code % per)) & 1UL) != 0; });
  }

 private:
  // Lets go of the keys of keyboard `index` that `down` says are up, then presses those it
  // says are down, in the order fingers use for a shortcut: other keys are let go before
  // the modifiers (so a dictation held on it finishes instead of being cancelled by its own
  // modifier), and modifiers are pressed before the other keys.
  template <typename Down>
  void reconcile(std::size_t index, const Down& down) {
    for (const bool modifiers : {false, true}) {
      for (std::size_t code = 0; code < kKeyCount; ++code) {
        if (!held_[index].test(code) || down(code) || is_modifier(code) != modifiers) continue;
        release(index, static_cast<std::uint16_t>(code));
      }
    }
    for (const bool modifiers : {true, false}) {
      for (std::size_t code = 0; code < kKeyCount; ++code) {
        if (held_[index].test(code) || !down(code) || is_modifier(code) != modifiers) continue;
        press(index, static_cast<std::uint16_t>(code));
      }
    }
  }

  static bool is_modifier(std::size_t code) {
    const auto key = keys::mac_key_for_evdev(static_cast<std::uint32_t>(code));
    return key && key->modifier != 0;
  }

  void press(std::size_t index, std::uint16_t code) {
    if (held_[index].test(code)) return;
    held_[index].set(code);
    if (holders_[code]++ == 0) forward(code, true);
  }

  void release(std::size_t index, std::uint16_t code) {
    if (!held_[index].test(code)) return;
    held_[index].reset(code);
    if (--holders_[code] == 0) forward(code, false);
  }

  void forward(std::uint16_t code, bool down) {
    // Keys without a Mac counterpart are left out, as on X11: they can neither be a
    // trigger nor be recorded as one.
    const auto key = keys::mac_key_for_evdev(code);
    if (!key) return;
    if (const auto tap = tracker_.key(*key, down)) {
      // Reading a device cannot withhold its events from the compositor, so the drop
      // decision is ignored.
      (void)handle_tap_event(*runtime_, tap->type, tap->key_code, tap->flags, MonoClock::now());
    }
  }

  std::shared_ptr<SharedInputRuntime> runtime_;
  std::vector<std::bitset<kKeyCount>> held_;  // per keyboard
  std::array<std::uint16_t, kKeyCount> holders_{};
  keys::ModifierTracker tracker_;
};

}  // namespace

bool is_keyboard_device(int fd) {
  unsigned long bits[kKeyCount / (8 * sizeof(unsigned long)) + 1] = {};
  if (::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof bits), bits) < 0) return false;
  constexpr std::size_t per = 8 * sizeof(unsigned long);
  for (std::size_t code = 1; code < kKeyCount; ++code) {
    if (((bits[code / per] >> (code % per)) & 1UL) != 0 &&
        keys::mac_key_for_evdev(static_cast<std::uint32_t>(code))) {
      return true;
    }
  }
  return false;
}

std::vector<UniqueFd> open_keyboards() { return open_input_devices(is_keyboard_device); }

Result<std::unique_ptr<TapHandle>> watch_key_events(std::vector<UniqueFd> keyboards,
                                                    std::shared_ptr<SharedInputRuntime> runtime,
                                                    std::optional<DeviceFolder> folder) {
  auto state = std::make_shared<KeyboardState>(keyboards.size(), std::move(runtime));
  EvdevHandlers handlers;
  handlers.event = [state](std::size_t index, const input_event& ev) { state->handle(index, ev); };
  handlers.ended = [state](std::size_t index) { state->ended(index); };
  handlers.added = [state](std::size_t index) { state->added(index); };
  handlers.resync = [state](std::size_t index, int fd) { state->resync(index, fd); };
  return watch_input_events(std::move(keyboards), "mirvo-key-evdev", std::move(handlers),
                            std::move(folder));
}

}  // namespace mirvo::linux_backend
