#pragma once
// Reading evdev devices below the display server: finding the readable keyboards in
// /dev/input and watching descriptors that deliver `struct input_event` records (a device,
// or a pipe in tests) on a thread of their own.
#include <linux/input.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/fd.h"
#include "base/result.h"
#include "core/platform.h"

namespace mirvo::linux_backend {

// Whether the device behind `fd` reports the key `code` (EVIOCGBIT); false for anything
// that is not an event device.
bool reports_key(int fd, unsigned code);

// Opens every event* device of `folder` this user may read (non-blocking, close-on-exec) and
// keeps those `keep` accepts.
std::vector<UniqueFd> open_input_devices(const std::function<bool(int fd)>& keep,
                                         const std::filesystem::path& folder = "/dev/input");

struct EvdevHandlers {
  // One complete record from the source at `index` (the position in the vector given;
  // devices that appear later take the next positions, or the one of a device gone).
  std::function<void(std::size_t index, const input_event& event)> event;
  // The source at `index` reached its end (unplugged, or the writer closed the pipe); it
  // delivers nothing more. May be empty.
  std::function<void(std::size_t index)> ended;
  // A device that appeared in the watched folder now delivers at `index`. May be empty.
  std::function<void(std::size_t index)> added;
  // The kernel dropped records of the source at `index` (its buffer was full): the records
  // up to the end of that report were left out, and the device's state is to be read anew
  // from `fd`. May be empty.
  std::function<void(std::size_t index, int fd)> resync;
};

// A folder watched for devices that appear (plugged in, or made readable to this user).
struct DeviceFolder {
  std::filesystem::path path;
  std::function<bool(int fd)> keep;
};

// Watches the sources on a thread named `thread_name` and calls the handlers there, one
// record at a time, whatever pieces the records arrive in. With a folder, devices that
// appear in it and `keep` accepts are watched as well. The thread ends when the handle is
// dropped (which joins it), or, without a folder, when every source is at its end.
Result<std::unique_ptr<TapHandle>> watch_input_events(
    std::vector<UniqueFd> sources, const char* thread_name, EvdevHandlers handlers,
    std::optional<DeviceFolder> folder = std::nullopt);

}  // namespace mirvo::linux_backend
