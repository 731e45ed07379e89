#pragma once
// The Fn key below the X server: evdev keyboards that report KEY_FN, read on a thread of
// their own. X11 cannot deliver KEY_FN (its keycode is beyond X's range).
#include <memory>
#include <vector>

#include "base/fd.h"
#include "core/input/input_runtime.h"
#include "core/platform.h"
#include "event_reader.h"

namespace mirvo::linux_backend {

// Opens every readable /dev/input/event* device that reports KEY_FN and watches them, and
// those plugged in later.
Result<std::unique_ptr<TapHandle>> install_evdev_fn_monitor(
    std::shared_ptr<SharedInputRuntime> runtime);

// Watches the given descriptors, each delivering `struct input_event` records (a device,
// or a pipe in tests), and with a folder the devices that appear in it later. Ends when the
// handle is dropped, or, without a folder, when every descriptor is at its end.
Result<std::unique_ptr<TapHandle>> watch_fn_events(
    std::vector<UniqueFd> sources, std::shared_ptr<SharedInputRuntime> runtime,
    std::optional<DeviceFolder> folder = std::nullopt);

}  // namespace mirvo::linux_backend
