#pragma once
// The dictation trigger as the user knows it: "Fn", "Control+Espaço", "Alt+Shift+F5".
#include <string>

#include "core/config.h"

namespace mirvo::view {

std::string trigger_name(const Trigger& trigger);

}  // namespace mirvo::view
