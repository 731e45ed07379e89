#pragma once
// What the compositor offers, without using any of it: the interface names of the globals
// its registry announces.
#include <string>
#include <vector>

#include "base/result.h"

namespace mirvo::linux_backend {

// Connects to the compositor WAYLAND_DISPLAY names, reads its registry once and disconnects.
// An error when there is no compositor to connect to or it does not answer.
Result<std::vector<std::string>> compositor_globals();

// The globals the virtual-keyboard typer needs: its manager and a seat.
bool offers_virtual_keyboard(const std::vector<std::string>& globals);

}  // namespace mirvo::linux_backend
