#pragma once
// What the keyboard tap and the Fn monitor do with each event, free of any toolkit:
// back ends translate their events (key_codes.h) and call these.
#include <cstdint>

#include "input_runtime.h"

namespace mirvo {

// The tap callback for one event. Takes the runtime mutex. Returns true when the event is
// to be withheld from the system's stream (decided before anything else happens).
bool handle_tap_event(SharedInputRuntime& shared, std::uint32_t type, std::uint16_t key_code,
                      std::uint64_t flags, MonoTime now);
// The same with the mutex already held.
bool handle_tap_event_locked(InputRuntime& rt, std::uint32_t type, std::uint16_t key_code,
                             std::uint64_t flags, MonoTime now);

// The Fn monitor's line for one value of the key it identified ("IOHID Fn candidate ...").
void log_fn_hid_candidate(std::uint32_t usage_page, std::uint32_t usage, std::int64_t value);
// Applies a Fn key value (non-zero while held) to the runtime. Takes the runtime mutex.
void apply_fn_hid_value(SharedInputRuntime& shared, std::int64_t value, MonoTime now);

}  // namespace mirvo
