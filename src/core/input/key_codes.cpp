#include "key_codes.h"

#include <array>

namespace mirvo::keys {

namespace {

struct Row {
  std::uint16_t evdev;
  std::uint16_t mac;
  std::uint64_t modifier;
  bool fn_flag;
};

// Linux KEY_* code, macOS kVK_* code, modifier flag, secondary-Fn flag on its events.
constexpr std::array kTable = {
    Row{1, 53, 0, false},                           // Esc
    Row{2, 18, 0, false},                           // 1
    Row{3, 19, 0, false},                           // 2
    Row{4, 20, 0, false},                           // 3
    Row{5, 21, 0, false},                           // 4
    Row{6, 23, 0, false},                           // 5
    Row{7, 22, 0, false},                           // 6
    Row{8, 26, 0, false},                           // 7
    Row{9, 28, 0, false},                           // 8
    Row{10, 25, 0, false},                          // 9
    Row{11, 29, 0, false},                          // 0
    Row{12, 27, 0, false},                          // -
    Row{13, 24, 0, false},                          // =
    Row{14, 51, 0, false},                          // Backspace (Delete)
    Row{15, 48, 0, false},                          // Tab
    Row{16, 12, 0, false},                          // Q
    Row{17, 13, 0, false},                          // W
    Row{18, 14, 0, false},                          // E
    Row{19, 15, 0, false},                          // R
    Row{20, 17, 0, false},                          // T
    Row{21, 16, 0, false},                          // Y
    Row{22, 32, 0, false},                          // U
    Row{23, 34, 0, false},                          // I
    Row{24, 31, 0, false},                          // O
    Row{25, 35, 0, false},                          // P
    Row{26, 33, 0, false},                          // [
    Row{27, 30, 0, false},                          // ]
    Row{28, 36, 0, false},                          // Return
    Row{29, 59, kFlagControl, false},               // left Control
    Row{30, 0, 0, false},                           // A
    Row{31, 1, 0, false},                           // S
    Row{32, 2, 0, false},                           // D
    Row{33, 3, 0, false},                           // F
    Row{34, 5, 0, false},                           // G
    Row{35, 4, 0, false},                           // H
    Row{36, 38, 0, false},                          // J
    Row{37, 40, 0, false},                          // K
    Row{38, 37, 0, false},                          // L
    Row{39, 41, 0, false},                          // ;
    Row{40, 39, 0, false},                          // '
    Row{41, 50, 0, false},                          // `
    Row{42, 56, kFlagShift, false},                 // left Shift
    Row{43, 42, 0, false},                          // backslash
    Row{44, 6, 0, false},                           // Z
    Row{45, 7, 0, false},                           // X
    Row{46, 8, 0, false},                           // C
    Row{47, 9, 0, false},                           // V
    Row{48, 11, 0, false},                          // B
    Row{49, 45, 0, false},                          // N
    Row{50, 46, 0, false},                          // M
    Row{51, 43, 0, false},                          // ,
    Row{52, 47, 0, false},                          // .
    Row{53, 44, 0, false},                          // /
    Row{54, 60, kFlagShift, false},                 // right Shift
    Row{55, 67, 0, false},                          // keypad *
    Row{56, 58, kFlagOption, false},                // left Alt (Option)
    Row{57, 49, 0, false},                          // Space
    Row{58, 57, kFlagAlphaShift, false},            // Caps Lock
    Row{59, 122, 0, true},                          // F1
    Row{60, 120, 0, true},                          // F2
    Row{61, 99, 0, true},                           // F3
    Row{62, 118, 0, true},                          // F4
    Row{63, 96, 0, true},                           // F5
    Row{64, 97, 0, true},                           // F6
    Row{65, 98, 0, true},                           // F7
    Row{66, 100, 0, true},                          // F8
    Row{67, 101, 0, true},                          // F9
    Row{68, 109, 0, true},                          // F10
    Row{69, 71, 0, false},                          // Num Lock (keypad Clear)
    Row{71, 89, 0, false},                          // keypad 7
    Row{72, 91, 0, false},                          // keypad 8
    Row{73, 92, 0, false},                          // keypad 9
    Row{74, 78, 0, false},                          // keypad -
    Row{75, 86, 0, false},                          // keypad 4
    Row{76, 87, 0, false},                          // keypad 5
    Row{77, 88, 0, false},                          // keypad 6
    Row{78, 69, 0, false},                          // keypad +
    Row{79, 83, 0, false},                          // keypad 1
    Row{80, 84, 0, false},                          // keypad 2
    Row{81, 85, 0, false},                          // keypad 3
    Row{82, 82, 0, false},                          // keypad 0
    Row{83, 65, 0, false},                          // keypad .
    Row{86, 10, 0, false},                          // ISO key left of Z (Section)
    Row{87, 103, 0, true},                          // F11
    Row{88, 111, 0, true},                          // F12
    Row{89, 94, 0, false},                          // JIS underscore (RO)
    Row{96, 76, 0, false},                          // keypad Enter
    Row{97, 62, kFlagControl, false},               // right Control
    Row{98, 75, 0, false},                          // keypad /
    Row{100, 61, kFlagOption, false},               // right Alt (AltGr, right Option)
    Row{102, 115, 0, true},                         // Home
    Row{103, 126, 0, true},                         // Up
    Row{104, 116, 0, true},                         // Page Up
    Row{105, 123, 0, true},                         // Left
    Row{106, 124, 0, true},                         // Right
    Row{107, 119, 0, true},                         // End
    Row{108, 125, 0, true},                         // Down
    Row{109, 121, 0, true},                         // Page Down
    Row{110, 114, 0, true},                         // Insert (Help)
    Row{111, 117, 0, true},                         // Delete (forward delete)
    Row{113, 74, 0, false},                         // Mute
    Row{114, 73, 0, false},                         // Volume Down
    Row{115, 72, 0, false},                         // Volume Up
    Row{117, 81, 0, false},                         // keypad =
    Row{121, 95, 0, false},                         // keypad , (JIS)
    Row{124, 93, 0, false},                         // JIS Yen
    Row{125, 55, kFlagCommand, false},              // left Super (Command)
    Row{126, 54, kFlagCommand, false},              // right Super (right Command)
    Row{127, 110, 0, false},                        // Compose / Menu (contextual menu)
    Row{183, 105, 0, true},                         // F13
    Row{184, 107, 0, true},                         // F14
    Row{185, 113, 0, true},                         // F15
    Row{186, 106, 0, true},                         // F16
    Row{187, 64, 0, true},                          // F17
    Row{188, 79, 0, true},                          // F18
    Row{189, 80, 0, true},                          // F19
    Row{190, 90, 0, true},                          // F20
    Row{464, kFnKeyCode, kFlagSecondaryFn, false},  // KEY_FN
};

// Bits of ModifierTracker::held_, one per modifier key.
constexpr std::uint32_t held_bit(std::uint16_t mac) {
  switch (mac) {
    case 56: return 1u << 0;  // left Shift
    case 60: return 1u << 1;  // right Shift
    case 59: return 1u << 2;  // left Control
    case 62: return 1u << 3;  // right Control
    case 58: return 1u << 4;  // left Option
    case 61: return 1u << 5;  // right Option
    case 55: return 1u << 6;  // left Command
    case 54: return 1u << 7;  // right Command
    case kFnKeyCode: return 1u << 8;
    default: return 0;
  }
}

constexpr std::uint64_t flag_of_held_bit(int bit) {
  constexpr std::uint64_t flags[] = {kFlagShift,   kFlagShift,   kFlagControl,
                                     kFlagControl, kFlagOption,  kFlagOption,
                                     kFlagCommand, kFlagCommand, kFlagSecondaryFn};
  return flags[bit];
}

}  // namespace

std::optional<MacKey> mac_key_for_evdev(std::uint32_t evdev_code) {
  for (const Row& row : kTable) {
    if (row.evdev == evdev_code) return MacKey{row.mac, row.modifier, row.fn_flag};
  }
  return std::nullopt;
}

std::optional<MacKey> mac_key_for_x_keycode(std::uint32_t x_keycode) {
  if (x_keycode < 8) return std::nullopt;
  return mac_key_for_evdev(x_keycode - 8);
}

std::uint64_t ModifierTracker::flags() const {
  std::uint64_t f = alpha_lock_ ? kFlagAlphaShift : 0;
  for (int bit = 0; bit < 9; ++bit) {
    if (held_ & (1u << bit)) f |= flag_of_held_bit(bit);
  }
  return f;
}

std::optional<TapEvent> ModifierTracker::key(const MacKey& key, bool down) {
  if (key.modifier == kFlagAlphaShift) {
    // Caps Lock reports its lock state, toggled on each press.
    if (!down) return std::nullopt;
    alpha_lock_ = !alpha_lock_;
    return TapEvent{kFlagsChanged, key.key_code, flags()};
  }
  if (key.modifier != 0) {
    const std::uint32_t bit = held_bit(key.key_code);
    // A held modifier does not repeat, and a release changes nothing unless the key was
    // held: the system reports flag changes only.
    if (down == ((held_ & bit) != 0)) return std::nullopt;
    held_ = down ? (held_ | bit) : (held_ & ~bit);
    return TapEvent{kFlagsChanged, key.key_code, flags()};
  }
  const std::uint64_t f = flags() | (key.fn_flag ? kFlagSecondaryFn : 0);
  return TapEvent{down ? kKeyDown : kKeyUp, key.key_code, f};
}

}  // namespace mirvo::keys
