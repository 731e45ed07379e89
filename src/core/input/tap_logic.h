#pragma once
// What the keyboard tap and the Fn monitor do with each event, free of any toolkit:
// back ends translate their events (key_codes.h) and call these.
#include <cstdint>
#include <functional>
#include <string>

#include "../result.h"
#include "input_runtime.h"

namespace mirvo {

// The tap callback for one event. Takes the runtime mutex. Returns true when the event is
// to be withheld from the system's stream (decided before anything else happens).
bool handle_tap_event(SharedInputRuntime& shared, std::uint32_t type, std::uint16_t key_code,
                      std::uint64_t flags, MonoTime now);
// The same with the mutex already held.
bool handle_tap_event_locked(InputRuntime& rt, std::uint32_t type, std::uint16_t key_code,
                             std::uint64_t flags, MonoTime now);

// After a tap that posts the warm-up events is installed: with the Fn trigger, the next two
// Fn events within two seconds are the warm-up's own and are suppressed. Mutex held.
void arm_fn_warmup(InputRuntime& rt, MonoTime now);

// Posts one synthetic Fn press on a thread named "mirvo-fn-tap-warmup": 150 ms after the
// call the key-down (key 63, secondary-Fn flag), 25 ms later the key-up. `post(down)`
// posts one event; its error is logged as the warm-up failure and ends the warm-up.
void warm_up_event_tap(std::function<Status(bool down)> post);

// Whether a HID element is the Fn key (vendor page 0xFF or 0xFF01, usage 3).
bool is_fn_hid_element(std::uint32_t usage_page, std::uint32_t usage);

// The HID monitor's callback for one value: ignores other elements, logs the candidate
// line, then applies the value. Takes the runtime mutex.
void handle_fn_hid_value(SharedInputRuntime& shared, std::uint32_t usage_page,
                         std::uint32_t usage, std::int64_t value, MonoTime now);
// The candidate log line alone, for back ends that identify the Fn key themselves.
void log_fn_hid_candidate(std::uint32_t usage_page, std::uint32_t usage, std::int64_t value);
// Applies a Fn key value (non-zero while held) to the runtime. Takes the runtime mutex.
void apply_fn_hid_value(SharedInputRuntime& shared, std::int64_t value, MonoTime now);

}  // namespace mirvo
