#pragma once
// The trigger driven from outside the keyboard: a compositor key binding or a script that
// reaches the running application (`mirvo trigger press|release|toggle|cancel`). Press
// and release go through the same logic as the Fn key's, so holding to talk, a second
// press within the lock window to lock and a press while locked to finish all work; a
// gesture of this trigger is not cancelled by other keys.
#include <cstdint>
#include <optional>
#include <string_view>

#include "input_runtime.h"

namespace mirvo {

enum class ExternalTrigger : std::uint8_t {
  Press,    // the trigger goes down (a repeated press while down is ignored)
  Release,  // the trigger goes up (a release while up is ignored)
  Toggle,   // starts a locked recording when idle, finishes the gesture in progress
  Cancel,   // cancels the recording, as another key does during a gesture
};

// "press", "release", "toggle", "cancel".
std::string_view external_trigger_name(ExternalTrigger action);
std::optional<ExternalTrigger> parse_external_trigger(std::string_view name);

// Applies one action to the runtime. Takes the runtime mutex.
void apply_external_trigger(SharedInputRuntime& shared, ExternalTrigger action, MonoTime now);
// The same with the mutex already held.
void apply_external_trigger_locked(InputRuntime& rt, ExternalTrigger action, MonoTime now);

}  // namespace mirvo
