#pragma once
#include <memory>

#include "core/platform.h"

namespace mirvo::linux_backend {

// Linux has no permission prompts or settings panes: Accessibility is the XTest extension
// on the display, Input Monitoring is XInput 2, the microphone is a capture device. The
// requests and panes say in the log what the user can do instead.
std::unique_ptr<Permissions> make_x11_permissions();

}  // namespace mirvo::linux_backend
