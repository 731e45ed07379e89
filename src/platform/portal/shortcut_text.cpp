/*
 * Searches a fixed table for the hotkey's key code and joins the keysym name found there to the
 * names of the modifiers held. Two cases end without a text: a trigger that holds no `Hotkey`, and
 * a key code the table lacks. Nothing is kept between calls.
 */
#include "shortcut_text.h"

#include <array>
#include <cstdint>

#include "core/input/key_codes.h"

namespace mirvo::portal {

namespace {

struct KeyName {
  // Zero is a real code here (the "a" key), so it cannot serve as a mark for "no key".
  std::uint16_t mac;
  const char* keysym;
};

// macOS virtual key code → XKB keysym name of the key at that position (US layout).
constexpr std::array kKeyNames = {
    KeyName{0, "a"},         KeyName{1, "s"},          KeyName{2, "d"},
    KeyName{3, "f"},         KeyName{4, "h"},          KeyName{5, "g"},
    KeyName{6, "z"},         KeyName{7, "x"},          KeyName{8, "c"},
    KeyName{9, "v"},         KeyName{11, "b"},         KeyName{12, "q"},
    KeyName{13, "w"},        KeyName{14, "e"},         KeyName{15, "r"},
    KeyName{16, "y"},        KeyName{17, "t"},         KeyName{18, "1"},
    KeyName{19, "2"},        KeyName{20, "3"},         KeyName{21, "4"},
    KeyName{22, "6"},        KeyName{23, "5"},         KeyName{24, "equal"},
    KeyName{25, "9"},        KeyName{26, "7"},         KeyName{27, "minus"},
    KeyName{28, "8"},        KeyName{29, "0"},         KeyName{30, "bracketright"},
    KeyName{31, "o"},        KeyName{32, "u"},         KeyName{33, "bracketleft"},
    KeyName{34, "i"},        KeyName{35, "p"},         KeyName{36, "Return"},
    KeyName{37, "l"},        KeyName{38, "j"},         KeyName{39, "apostrophe"},
    KeyName{40, "k"},        KeyName{41, "semicolon"}, KeyName{42, "backslash"},
    KeyName{43, "comma"},    KeyName{44, "slash"},     KeyName{45, "n"},
    KeyName{46, "m"},        KeyName{47, "period"},    KeyName{48, "Tab"},
    KeyName{49, "space"},    KeyName{50, "grave"},     KeyName{51, "BackSpace"},
    KeyName{53, "Escape"},   KeyName{96, "F5"},        KeyName{97, "F6"},
    KeyName{98, "F7"},       KeyName{99, "F3"},        KeyName{100, "F8"},
    KeyName{101, "F9"},      KeyName{103, "F11"},      KeyName{105, "F13"},
    KeyName{107, "F14"},     KeyName{109, "F10"},      KeyName{111, "F12"},
    KeyName{113, "F15"},     KeyName{114, "Insert"},   KeyName{115, "Home"},
    KeyName{116, "Page_Up"}, KeyName{117, "Delete"},   KeyName{118, "F4"},
    KeyName{119, "End"},     KeyName{120, "F2"},       KeyName{121, "Page_Down"},
    KeyName{122, "F1"},      KeyName{123, "Left"},     KeyName{124, "Right"},
    KeyName{125, "Down"},    KeyName{126, "Up"},
};

}  // namespace

std::optional<std::string> portal_trigger_text(const Trigger& trigger) {
  const auto* hotkey = std::get_if<Hotkey>(&trigger);
  if (!hotkey) return std::nullopt;
  const char* key = nullptr;
  // The codes in the table are unique, so running on after a match cannot change the result; `key`
  // stays null when none matches.
  for (const KeyName& name : kKeyNames) {
    if (name.mac == hotkey->key_code) key = name.keysym;
  }
  if (!key) return std::nullopt;
  std::string text;
  // The order of this list is the order in the text, whatever the bits' values. A hotkey on code
  // 49 with the Control and Shift flags gives "CTRL+", then "SHIFT+", then "space":
  // "CTRL+SHIFT+space". Other modifier bits add nothing, and a hotkey without modifiers gives the
  // bare key name.
  const std::array<std::pair<std::uint64_t, const char*>, 4> modifiers = {{
      {keys::kFlagControl, "CTRL"},
      {keys::kFlagOption, "ALT"},
      {keys::kFlagShift, "SHIFT"},
      {keys::kFlagCommand, "LOGO"},
  }};
  for (const auto& [flag, name] : modifiers) {
    if (hotkey->modifiers & flag) text += std::string(name) + "+";
  }
  return text + key;
}

}  // namespace mirvo::portal
