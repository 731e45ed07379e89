#pragma once
// Typing Unicode text into the focused window of a Wayland compositor that offers virtual
// keyboards (wlroots: sway, Hyprland, river, Wayfire).
#include <chrono>
#include <memory>

#include "core/platform.h"

namespace mirvo::linux_backend {

struct VirtualKeyboardTimings {
  // After every piece, as on every platform.
  std::chrono::microseconds piece_pause{1000};
};

// Connects to the compositor WAYLAND_DISPLAY names and creates a virtual keyboard on its
// first seat. An error when there is no compositor or it offers no virtual keyboards; the
// typer then is not used. The keyboard is made here, well before the first text: on a seat
// with no other keyboard its appearance gives the seat a keyboard, which clients bind only a
// moment later, and keys sent before they did are lost.
Result<std::unique_ptr<TextInserter>> make_virtual_keyboard_typer(
    VirtualKeyboardTimings timings = {});

}  // namespace mirvo::linux_backend
