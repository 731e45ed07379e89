#pragma once
// Key events in the vocabulary the configuration file and the trigger logic use on every
// platform: macOS virtual key codes, CoreGraphics event types and flag masks. Back ends
// translate their own key numbers into it with the one table here.
#include <cstdint>
#include <optional>

namespace mirvo::keys {

// Event types.
inline constexpr std::uint32_t kKeyDown = 10;
inline constexpr std::uint32_t kKeyUp = 11;
inline constexpr std::uint32_t kFlagsChanged = 12;

// Virtual key codes the logic names.
inline constexpr std::uint16_t kFnKeyCode = 63;
inline constexpr std::uint16_t kFnAltKeyCode = 179;  // treated exactly like 63
inline constexpr std::uint16_t kSpaceKeyCode = 49;

// Event flag bits.
inline constexpr std::uint64_t kFlagAlphaShift = 0x10000;
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagSecondaryFn = 0x800000;
// The modifiers a shortcut is compared on (Caps Lock and the other bits are ignored).
inline constexpr std::uint64_t kShortcutModifierMask = 0x9E0000;

struct MacKey {
  std::uint16_t key_code = 0;
  // The flag bit this key holds while down; 0 for keys that are not modifiers.
  std::uint64_t modifier = 0;
  // macOS sets the secondary-Fn flag on the events of function, arrow and navigation keys;
  // a shortcut recorded on a Mac keeps matching here.
  bool fn_flag = false;
  bool operator==(const MacKey&) const = default;
};

// Linux input event codes (KEY_*) to macOS virtual key codes, by physical position.
std::optional<MacKey> mac_key_for_evdev(std::uint32_t evdev_code);
// X keycodes of the evdev keyboard driver are the input event code plus 8.
std::optional<MacKey> mac_key_for_x_keycode(std::uint32_t x_keycode);

struct TapEvent {
  std::uint32_t type = 0;
  std::uint16_t key_code = 0;
  std::uint64_t flags = 0;
  bool operator==(const TapEvent&) const = default;
};

// Turns presses and releases of physical keys into tap events, keeping the modifier flags
// the way the system would: a modifier key gives a flags-changed event carrying the flags
// after the change; other keys give key-down/key-up events carrying the held modifiers.
// Needed where the raw key stream carries no modifier state of its own.
class ModifierTracker {
 public:
  // None for events the system would not report (auto-repeat of a held modifier, release
  // of Caps Lock).
  std::optional<TapEvent> key(const MacKey& key, bool down);
  std::uint64_t flags() const;

 private:
  std::uint32_t held_ = 0;  // one bit per modifier key, see the .cpp
  bool alpha_lock_ = false;
};

}  // namespace mirvo::keys
