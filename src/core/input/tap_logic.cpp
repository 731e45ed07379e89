/*
 * Turns keyboard events and Fn monitor values into runtime state and commands. During a keyboard
 * gesture, a flag change or key-down of another key cancels it. Fn events only update source
 * fields and leave press and release commands to sync_fn_state, while a shortcut key sends its
 * own.
 */
#include "tap_logic.h"

#include <cstdio>
#include <variant>

#include "../log.h"
#include "key_codes.h"

namespace mirvo {

namespace {

using namespace keys;

bool is_fn_key(std::uint16_t k) { return k == kFnKeyCode || k == kFnAltKeyCode; }

// trigger_down and shortcut_down stay as they are: if the key is still held, its auto-repeat must
// not start another recording and its release must still be noticed.
void cancel(InputRuntime& rt) {
  rt.lock_active = false;
  rt.last_release.reset();
  rt.commands.try_send(cmd::CancelRecording{});
}

// The three Fn sources are merged by sync_fn_state; this updates the two the tap feeds.
void fn_flag_logic(InputRuntime& rt, std::uint16_t key_code, std::uint64_t flags, MonoTime now) {
  const bool was = rt.secondary_fn_down;
  const bool is = (flags & kFlagSecondaryFn) != 0;
  rt.secondary_fn_down = is;
  if (was && !is) {
    // The flag going away ends the other two Fn sources as well; one left set would keep the
    // trigger held.
    rt.fn_key_toggled = false;
    rt.fn_hid_down = false;
    if (key_code == kFnKeyCode && !rt.trigger_down) rt.fn_key_toggled = true;
  } else if (!was && !is && key_code == kFnKeyCode) {
    // A Fn key that reports no flag: its first event is a press, the next a release.
    if (rt.trigger_down || rt.fn_key_toggled || rt.fn_hid_down) {
      rt.fn_key_toggled = false;
      rt.fn_hid_down = false;
    } else {
      rt.fn_key_toggled = true;
    }
  }
  rt.sync_fn_state(now);
}

void key_down_or_up(InputRuntime& rt, std::uint32_t type, std::uint16_t key_code,
                    std::uint64_t flags) {
  if (type == kKeyDown && rt.capturing_shortcut) {
    // One key-down ends the capture. It returns without setting shortcut_down, so the key-up that
    // follows sends nothing.
    rt.capturing_shortcut = false;
    rt.commands.try_send(cmd::ShortcutCaptured{flags & kShortcutModifierMask, key_code});
    return;
  }
  const auto* hotkey = std::get_if<Hotkey>(&rt.trigger);
  if (hotkey == nullptr || key_code != hotkey->key_code) return;
  if (type == kKeyDown) {
    // Control with Caps Lock on gives 0x50000, masked to 0x40000, so it still matches a Control
    // shortcut.
    const bool modifiers_match =
        (flags & kShortcutModifierMask) == (hotkey->modifiers & kShortcutModifierMask);
    // Auto-repeated key-downs find shortcut_down already set.
    if (modifiers_match && !rt.shortcut_down) {
      rt.shortcut_down = true;
      rt.commands.try_send(cmd::TriggerPressed{});
    }
  } else if (rt.shortcut_down) {
    // Modifiers are not compared on release, since they may have been let go before the key.
    rt.shortcut_down = false;
    rt.commands.try_send(cmd::FinishRecording{});
  }
}

bool gesture_in_progress(const InputRuntime& rt, MonoTime now) {
  if (rt.capturing_shortcut) return false;
  // Checked before external_gesture, which keeps its value after an outside release and would
  // otherwise shield a later shortcut press from cancelling.
  if (rt.shortcut_down) return true;
  // A gesture of the outside trigger: other keys do not cancel it (see external_gesture).
  if (rt.external_gesture) return false;
  // A press that ended a lock does not count, so keys typed while it is held cannot cancel the
  // finished recording. The lock window does count: a key 0.4 s after the release still cancels,
  // one at 0.7 s does not.
  return (rt.trigger_down && !rt.ignore_next_release) || rt.lock_active ||
         rt.within_lock_window(now);
}

}  // namespace

bool handle_tap_event_locked(InputRuntime& rt, std::uint32_t type, std::uint16_t key_code,
                             std::uint64_t flags, MonoTime now) {
  if (type != kKeyDown && type != kKeyUp && type != kFlagsChanged) return false;
  const bool fn_trigger = is_fn(rt.trigger);
  // Computed before the handlers run because a captured key-down clears capturing_shortcut, which
  // would change the answer for that same event.
  const bool drop = fn_trigger && !rt.capturing_shortcut && is_fn_key(key_code);

  if (gesture_in_progress(rt, now)) {
    const auto* hotkey = std::get_if<Hotkey>(&rt.trigger);
    if (type == kFlagsChanged) {
      if (fn_trigger) {
        if (is_fn_key(key_code)) {
          fn_flag_logic(rt, key_code, flags, now);
        } else {
          cancel(rt);
        }
      } else if (key_code != hotkey->key_code) {
        cancel(rt);
      }
      return drop;
    }
    if (type == kKeyDown) {
      if (fn_trigger) {
        // A key-down of the Fn key itself neither cancels nor presses: its state comes from flag
        // changes and the monitor.
        if (!is_fn_key(key_code)) cancel(rt);
        return drop;
      }
      if (key_code != hotkey->key_code) {
        cancel(rt);
        return drop;
      }
    }
    key_down_or_up(rt, type, key_code, flags);
    return drop;
  }

  if (type == kFlagsChanged) {
    // With a shortcut trigger, flag changes outside a gesture do nothing, so its modifiers can go
    // down before its key.
    if (fn_trigger) fn_flag_logic(rt, key_code, flags, now);
  } else {
    key_down_or_up(rt, type, key_code, flags);
  }
  return drop;
}

bool handle_tap_event(SharedInputRuntime& shared, std::uint32_t type, std::uint16_t key_code,
                      std::uint64_t flags, MonoTime now) {
  std::lock_guard lock(shared.mutex);
  return handle_tap_event_locked(shared.state, type, key_code, flags, now);
}

void log_fn_hid_candidate(std::uint32_t usage_page, std::uint32_t usage, std::int64_t value) {
  char line[128];
  std::snprintf(line, sizeof line, "IOHID Fn candidate usage_page=0x%x usage=0x%x value=%lld",
                usage_page, usage, static_cast<long long>(value));
  log_line(line);
}

void apply_fn_hid_value(SharedInputRuntime& shared, std::int64_t value, MonoTime now) {
  std::lock_guard lock(shared.mutex);
  InputRuntime& rt = shared.state;
  // Without this check the Fn key would press the trigger while a shortcut is configured.
  if (!is_fn(rt.trigger)) return;
  const bool down = value != 0;
  log_line(down ? "Fn HID value is_down=true" : "Fn HID value is_down=false");
  rt.fn_hid_down = down;
  rt.sync_fn_state(now);
}

}  // namespace mirvo
