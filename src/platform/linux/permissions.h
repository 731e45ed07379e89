#pragma once
#include <functional>
#include <memory>

#include "core/platform.h"

namespace mirvo::linux_backend {

// Linux has no permission prompts or settings panes: Accessibility is the XTest extension
// on the display, Input Monitoring is XInput 2, the microphone is a capture device. The
// requests say in the log what the user can do instead. A "settings pane" goes to
// `open_pane` with whether that permission is there now (the UI opens the sound settings or
// explains what is missing); without one, it is only logged.
using PaneOpener = std::function<void(SettingsPane pane, bool granted)>;
std::unique_ptr<Permissions> make_x11_permissions(PaneOpener open_pane = {});

}  // namespace mirvo::linux_backend
