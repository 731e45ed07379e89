#pragma once
// The whole keyboard below the display server: every key of every readable keyboard in
// /dev/input, translated through the core's key table and handed to the tap logic with the
// runtime mutex held, as the X11 listener does. Used where the display server does not pass
// other clients' keys on (a Wayland session).
#include <memory>
#include <vector>

#include "base/fd.h"
#include "core/input/input_runtime.h"
#include "core/platform.h"
#include "event_reader.h"

namespace mirvo::linux_backend {

// Whether the device behind `fd` reports at least one key the key table knows: keyboards,
// keypads and Fn keys, not mice, power buttons or brightness keys.
bool is_keyboard_device(int fd);

// Every readable /dev/input/event* keyboard (is_keyboard_device); empty when the user may
// read none.
std::vector<UniqueFd> open_keyboards();

// Watches the given descriptors, each delivering `struct input_event` records (a keyboard,
// or a pipe in tests). Keys held on several keyboards count once: a key goes down with the
// first keyboard that presses it and up with the last that lets it go. A keyboard that goes
// away lets go of the keys it held. With a folder (/dev/input), keyboards that appear in it
// later are read as well. Ends when the handle is dropped, or, without a folder, when every
// descriptor is at its end.
Result<std::unique_ptr<TapHandle>> watch_key_events(
    std::vector<UniqueFd> keyboards, std::shared_ptr<SharedInputRuntime> runtime,
    std::optional<DeviceFolder> folder = std::nullopt);

}  // namespace mirvo::linux_backend
