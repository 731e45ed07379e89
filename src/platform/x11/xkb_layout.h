#pragma once
// What the keyboard being typed into produces right now. The X server reads synthetic key
// events in the keyboard's *effective* group (the active layout of "br,us", "us,ru", ...)
// and with its locked modifiers (Caps Lock, Num Lock, Shift Lock) applied, so a character
// can only be typed with the key and level that give it in that state.
#include <optional>
#include <unordered_map>
#include <vector>

// Xlib's types, declared only (see display.h).
typedef struct _XDisplay Display;

namespace mirvo::linux_backend {

using KeySymbol = unsigned long;      // Xlib's KeySym
using KeyCodeNumber = unsigned char;  // Xlib's KeyCode

// One key press that produces a character: the key, the modifier keys held around it and
// the group it is read in.
struct KeyStroke {
  KeyCodeNumber code = 0;
  bool shift = false;
  bool level3 = false;
  int group = 0;
};

// The modifier keys of one group.
struct GroupModifiers {
  KeyCodeNumber shift_code = 0;   // a Shift key, 0 when there is none
  KeyCodeNumber level3_code = 0;  // an ISO_Level3_Shift (AltGr) key, 0 when there is none
};

struct KeyboardLayout {
  int group = 0;  // effective group, 0-based
  int locked_group = 0;
  unsigned locked_mods = 0;  // real modifiers locked now
  // Each symbol a stroke reaches with no modifier locked (also under the form text is
  // looked up by, where that differs): those of the active group first, then those only
  // another group of the keymap has; within a group the stroke with the fewest modifiers
  // wins.
  std::unordered_map<KeySymbol, KeyStroke> strokes;
  std::vector<GroupModifiers> groups;  // by group number
  // The first symbol of every key (first group, first level), by keycode.
  std::vector<KeySymbol> first_symbols;
  // Keys without any symbol and without a modifier role, in ascending order; keycode 8
  // stands for "no key" to some clients and is never among them.
  std::vector<KeyCodeNumber> spare_codes;
};

// Reads the core keyboard's state and keymap; none when the server has no XKB.
std::optional<KeyboardLayout> read_keyboard_layout(Display* display);

// While it lives, no modifier is locked and the group may be switched; then the locks and
// the group it found are set again. The locked modifiers change how the server reads every
// key (Caps Lock inverts letters, even those of remapped keys), so they are taken off for
// the time of the typing only. The server tells every client of these changes in order
// with the key events, so unlike a keymap change they need no wait.
class KeyboardStateLent {
 public:
  KeyboardStateLent(Display* display, const KeyboardLayout& layout);
  ~KeyboardStateLent();
  KeyboardStateLent(const KeyboardStateLent&) = delete;
  KeyboardStateLent& operator=(const KeyboardStateLent&) = delete;

  // Makes `group` the effective group, when it is not.
  void use_group(int group);

 private:
  Display* display_;
  unsigned locked_mods_;
  int locked_group_;
  int effective_group_;
  int group_now_;
};

}  // namespace mirvo::linux_backend
