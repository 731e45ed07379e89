/*
 * Merges the three Fn sources and the outside one into a single held state and turns only its
 * changes into commands. Callers update a source field, then call sync_fn_state with the runtime
 * mutex held; a second source going down during a press sends nothing.
 */
#include "input_runtime.h"

#include "../log.h"

namespace mirvo {

void InputRuntime::sync_fn_state(MonoTime now) {
  const bool fn_held = secondary_fn_down || fn_key_toggled || fn_hid_down;
  const bool held = fn_held || external_down;
  if (held && !trigger_down) {
    external_gesture = !fn_held;
    log_line(external_gesture ? "external trigger down" : "Fn trigger down");
    trigger_down = true;
    if (lock_active) {
      lock_active = false;
      // This press has already finished the recording, so its release must neither send
      // TriggerReleased nor open a new lock window.
      ignore_next_release = true;
      last_release.reset();
      commands.try_send(cmd::FinishRecording{});
    } else if (within_lock_window(now)) {
      // Release at 1.0 s, press at 1.5 s: 0.5 s is within the 0.6 s window and locks; at 1.7 s it
      // is a plain press.
      lock_active = true;
      last_release.reset();
      commands.try_send(cmd::LockRecording{});
    } else {
      last_release.reset();
      commands.try_send(cmd::TriggerPressed{});
    }
  } else if (!held && trigger_down) {
    log_line(external_gesture ? "external trigger up" : "Fn trigger up");
    trigger_down = false;
    if (ignore_next_release) {
      ignore_next_release = false;
    } else if (lock_active) {
      // the locked recording goes on; the next press ends it
    } else {
      last_release = now;
      commands.try_send(cmd::TriggerReleased{});
    }
  }
}

void InputRuntime::replace_trigger(const Trigger& t) {
  trigger = t;
  capturing_shortcut = false;
  trigger_down = false;
  secondary_fn_down = false;
  fn_key_toggled = false;
  fn_hid_down = false;
  lock_active = false;
  ignore_next_release = false;
  shortcut_down = false;
  external_down = false;
  external_gesture = false;
  last_release.reset();
}

}  // namespace mirvo
