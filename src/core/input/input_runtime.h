#pragma once
// State shared by the keyboard tap, the Fn monitor and the application thread.
// Always accessed with SharedInputRuntime::mutex held, for a few field reads and
// writes only; commands are sent while holding it (the channel never blocks).
#include <cstdint>
#include <mutex>
#include <optional>

#include "../channel.h"
#include "../config.h"
#include "../executor.h"

namespace mirvo {

// How long after a release a second Fn press locks the recording.
inline constexpr std::chrono::nanoseconds kLockWindow{600'000'000};

struct InputRuntime {
  Trigger trigger = FnTrigger{};
  CommandSender commands;
  std::optional<MonoTime> last_release;
  bool capturing_shortcut = false;
  bool trigger_down = false;
  bool secondary_fn_down = false;
  bool fn_key_toggled = false;
  bool fn_hid_down = false;
  bool lock_active = false;
  bool ignore_next_release = false;
  bool shortcut_down = false;
  // A trigger outside the keyboard (a compositor binding or a script through the app's
  // session-bus interface, `mirvo trigger`): held between its press and its release.
  bool external_down = false;
  // The last press of the trigger came from that outside source alone. Such a gesture is
  // not cancelled by other keys: the keys of the binding itself (the modifiers let go
  // after the key, the auto-repeat) would cancel every dictation.
  bool external_gesture = false;

  InputRuntime() = default;
  InputRuntime(Trigger t, CommandSender sender) : trigger(t), commands(std::move(sender)) {}

  // Recomputes the trigger from its sources (the three of the Fn key and the outside one)
  // and sends the resulting command.
  void sync_fn_state(MonoTime now);

  // Whether `now` is within the lock window of the last release.
  bool within_lock_window(MonoTime now) const {
    return last_release.has_value() && now - *last_release <= kLockWindow;
  }

  // The next Fn press is a plain press again.
  void clear_lock_state() {
    lock_active = false;
    last_release.reset();
  }

  // Replaces the trigger and forgets every key state (shortcut saved, reset to Fn).
  void replace_trigger(const Trigger& t);
};

struct SharedInputRuntime {
  std::mutex mutex;
  InputRuntime state;

  SharedInputRuntime(Trigger t, CommandSender sender) : state(t, std::move(sender)) {}
};

}  // namespace mirvo
