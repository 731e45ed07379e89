#pragma once
// The user's own keyboard on a test compositor: a virtual keyboard of the test with a keymap
// of the user's layouts, whose group and locked modifiers the test sets.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mirvo::testing {

class UserKeyboard {
 public:
  // On the compositor WAYLAND_DISPLAY names, with the xkb layouts `layouts` ("br,us").
  static std::optional<UserKeyboard> open(const std::string& layouts);
  UserKeyboard(UserKeyboard&&) noexcept;
  UserKeyboard& operator=(UserKeyboard&&) = delete;
  ~UserKeyboard();

  // Locks Caps Lock (or not) and makes `group` the active one; true once the compositor has it.
  bool lock(bool caps, std::uint32_t group);
  // Presses and releases a key (Linux input code); true once the compositor has it.
  bool tap(std::uint32_t input_code);
  // Presses or releases a key and leaves it so; true once the compositor has it.
  bool set_key(std::uint32_t input_code, bool pressed);

  struct State;  // the connection and its objects

 private:
  explicit UserKeyboard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mirvo::testing
