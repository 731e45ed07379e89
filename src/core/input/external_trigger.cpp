#include "external_trigger.h"

#include <array>

namespace mirvo {

namespace {

constexpr std::array<std::string_view, 4> kNames{"press", "release", "toggle", "cancel"};

// Whether a toggle now ends something: a held trigger or shortcut, a locked recording, or
// a recording in the lock window after its release (the application still records then).
bool recording_gesture(const InputRuntime& rt, MonoTime now) {
  return rt.lock_active || rt.within_lock_window(now) ||
         (rt.trigger_down && !rt.ignore_next_release) || rt.shortcut_down;
}

void toggle(InputRuntime& rt, MonoTime now) {
  if (recording_gesture(rt, now)) {
    // A key still held ends nothing more when it goes up.
    if (rt.trigger_down) rt.ignore_next_release = true;
    rt.shortcut_down = false;
    rt.clear_lock_state();
    rt.commands.try_send(cmd::FinishRecording{});
    return;
  }
  // Idle: a recording locked from the start; the next press or toggle finishes it. When it
  // cannot start, the application answers the lock by clearing it again.
  rt.lock_active = true;
  rt.last_release.reset();
  rt.external_gesture = true;
  rt.commands.try_send(cmd::TriggerPressed{});
  rt.commands.try_send(cmd::LockRecording{});
}

}  // namespace

std::string_view external_trigger_name(ExternalTrigger action) {
  return kNames.at(static_cast<std::size_t>(action));
}

std::optional<ExternalTrigger> parse_external_trigger(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<ExternalTrigger>(i);
  }
  return std::nullopt;
}

void apply_external_trigger_locked(InputRuntime& rt, ExternalTrigger action, MonoTime now) {
  switch (action) {
    case ExternalTrigger::Press:
      if (rt.external_down) return;
      rt.external_down = true;
      rt.sync_fn_state(now);
      return;
    case ExternalTrigger::Release:
      if (!rt.external_down) return;
      rt.external_down = false;
      rt.sync_fn_state(now);
      return;
    case ExternalTrigger::Toggle: toggle(rt, now); return;
    case ExternalTrigger::Cancel:
      rt.clear_lock_state();
      rt.commands.try_send(cmd::CancelRecording{});
      return;
  }
}

void apply_external_trigger(SharedInputRuntime& shared, ExternalTrigger action, MonoTime now) {
  std::lock_guard lock(shared.mutex);
  apply_external_trigger_locked(shared.state, action, now);
}

}  // namespace mirvo
