#pragma once
// The X keyboard as a user set it up, for the typing tests: layouts, the active group and
// the locked modifiers, set and read back through XKB on the desktop's display.
#include <memory>
#include <string>
#include <vector>

namespace mirvo::testing {

// What typing must leave exactly as it found it.
struct KeyboardSnapshot {
  unsigned locked_mods = 0;
  int group = 0;
  std::vector<unsigned long> core_map;  // every keycode's symbols
  bool operator==(const KeyboardSnapshot&) const = default;
};

class Keyboard {
 public:
  // Connects to $DISPLAY and saves its keymap; the keymap, group and locks go back to what
  // they were when the object goes.
  static std::unique_ptr<Keyboard> open();
  ~Keyboard();

  // setxkbmap -layout `layouts` (comma-separated); true when it succeeded.
  bool set_layouts(const std::string& layouts);
  void lock_group(int group);
  void lock_caps(bool on);
  void lock_num(bool on);
  KeyboardSnapshot snapshot();
  // The whole compiled keymap as xkbcomp writes it out.
  std::string keymap_text();

 private:
  struct Impl;
  explicit Keyboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirvo::testing
