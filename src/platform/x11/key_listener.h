#pragma once
// The global keyboard tap on X11: XInput2 raw key events of every master keyboard,
// read on a thread of its own and handed to the tap logic with the runtime mutex held.
#include <memory>

#include "core/input/input_runtime.h"
#include "core/platform.h"

namespace mirvo::linux_backend {

// Fails with the tap's installation texts when there is no display or no XInput 2.
Result<std::unique_ptr<TapHandle>> install_x11_key_listener(
    std::shared_ptr<SharedInputRuntime> runtime);

}  // namespace mirvo::linux_backend
