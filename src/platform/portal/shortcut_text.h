#pragma once
// The configured trigger written the way the global shortcut portal takes a preferred
// trigger: modifiers and one key name joined by "+" ("CTRL+space", "SHIFT+LOGO+d"), the key
// named as an XKB keysym of the US layout, like the macOS key code's physical position.
#include <optional>
#include <string>

#include "core/config.h"

namespace mirvo::portal {

// None when the portal cannot take it: the Fn key, or a key without a name here (modifier
// keys alone, keypad and media keys).
std::optional<std::string> portal_trigger_text(const Trigger& trigger);

// What the application asks for when the configured trigger cannot be a portal shortcut.
inline constexpr const char* kFallbackPortalTrigger = "CTRL+space";

}  // namespace mirvo::portal
