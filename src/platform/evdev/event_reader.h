#pragma once
// Reading evdev devices below the display server: finding the readable keyboards in
// /dev/input and watching descriptors that deliver `struct input_event` records (a device,
// or a pipe in tests) on a thread of their own.
#include <linux/input.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "base/fd.h"
#include "base/result.h"
#include "core/platform.h"

namespace mirvo::linux_backend {

// Whether the device behind `fd` reports the key `code` (EVIOCGBIT); false for anything
// that is not an event device.
bool reports_key(int fd, unsigned code);

// Opens every /dev/input/event* device this user may read (non-blocking, close-on-exec) and
// keeps those `keep` accepts.
std::vector<UniqueFd> open_input_devices(const std::function<bool(int fd)>& keep);

struct EvdevHandlers {
  // One complete record from the source at `index` (the position in the vector given).
  std::function<void(std::size_t index, const input_event& event)> event;
  // The source at `index` reached its end (unplugged, or the writer closed the pipe); it
  // delivers nothing more. May be empty.
  std::function<void(std::size_t index)> ended;
};

// Watches the sources on a thread named `thread_name` and calls the handlers there, one
// record at a time, whatever pieces the records arrive in. The thread ends when every
// source is at its end or the handle is dropped (which joins it).
Result<std::unique_ptr<TapHandle>> watch_input_events(std::vector<UniqueFd> sources,
                                                      const char* thread_name,
                                                      EvdevHandlers handlers);

}  // namespace mirvo::linux_backend
