/*
 * Turns X11 and evdev key codes into Mac keys, and those into the tap events that the trigger
 * logic reads. Two tables check the mapping, row by row and without state. Two step lists then
 * feed keys to a ModifierTracker, which remembers what is held and puts those flags on later
 * events, so the order of the steps matters. An empty optional means that a code has no Mac key in
 * the tables, and that a key change yields no event in the steps.
 */
#include "core/input/key_codes.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <vector>

namespace mirvo::keys {
namespace {

// An X keycode is the evdev code plus 8. A, for example, is evdev 30 and X 38, and maps to Mac key
// 0.
TEST(KeyCodes, XKeycodesOfTheEvdevDriverMapToMacKeysByPosition) {
  struct Case {
    std::uint32_t x_keycode;
    std::uint16_t mac;
    std::uint64_t modifier;
    bool fn_flag;
  };
  const Case cases[] = {
      {38, 0, 0, false},                       // A
      {52, 6, 0, false},                       // Z (QWERTY position, whatever the layout)
      {65, 49, 0, false},                      // Space
      {36, 36, 0, false},                      // Return
      {37, 59, kFlagControl, false},           // Control_L
      {105, 62, kFlagControl, false},          // Control_R
      {50, 56, kFlagShift, false},             // Shift_L
      {64, 58, kFlagOption, false},            // Alt_L
      {108, 61, kFlagOption, false},           // Alt_R / AltGr
      {133, 55, kFlagCommand, false},          // Super_L
      {111, 126, 0, true},                     // Up
      {71, 96, 0, true},                       // F5
      {464 + 8, 63, kFlagSecondaryFn, false},  // KEY_FN (never delivered by X11)
  };
  // A maps to Mac key 0, so zero is a real key code. That is why an unknown key has to be an empty
  // optional and why has_value is checked before the value is compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x_keycode);
    auto key = mac_key_for_x_keycode(c.x_keycode);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, (MacKey{c.mac, c.modifier, c.fn_flag}));
  }
  // 0 and 7 lie below the offset of 8, so they must be turned away before the subtraction could
  // wrap around. 255 + 8 is in range but has no Mac key.
  EXPECT_FALSE(mac_key_for_x_keycode(0).has_value());
  EXPECT_FALSE(mac_key_for_x_keycode(7).has_value());
  EXPECT_FALSE(mac_key_for_x_keycode(255 + 8).has_value());
}

TEST(KeyCodes, LinuxKeyCodesMapToMacKeysAndModifierFlags) {
  struct Case {
    std::uint32_t evdev;
    std::optional<MacKey> expected;
  };
  // The last row guards the width of the code: cut to 16 bits, 0x10000 + KEY_A would become KEY_A
  // and wrongly match. A range check has to come before any narrowing.
  const Case cases[] = {
      {KEY_A, MacKey{0, 0, false}},
      {KEY_SPACE, MacKey{49, 0, false}},
      {KEY_ESC, MacKey{53, 0, false}},
      {KEY_ENTER, MacKey{36, 0, false}},
      {KEY_KPENTER, MacKey{76, 0, false}},
      {KEY_LEFTSHIFT, MacKey{56, kFlagShift, false}},
      {KEY_RIGHTSHIFT, MacKey{60, kFlagShift, false}},
      {KEY_LEFTCTRL, MacKey{59, kFlagControl, false}},
      {KEY_RIGHTCTRL, MacKey{62, kFlagControl, false}},
      {KEY_LEFTALT, MacKey{58, kFlagOption, false}},
      {KEY_RIGHTALT, MacKey{61, kFlagOption, false}},
      {KEY_LEFTMETA, MacKey{55, kFlagCommand, false}},
      {KEY_RIGHTMETA, MacKey{54, kFlagCommand, false}},
      {KEY_CAPSLOCK, MacKey{57, kFlagAlphaShift, false}},
      {KEY_FN, MacKey{kFnKeyCode, kFlagSecondaryFn, false}},
      {KEY_F1, MacKey{122, 0, true}},
      {KEY_F12, MacKey{111, 0, true}},
      {KEY_F20, MacKey{90, 0, true}},
      {KEY_UP, MacKey{126, 0, true}},
      {KEY_DELETE, MacKey{117, 0, true}},
      {KEY_102ND, MacKey{10, 0, false}},
      // Keys without a Mac counterpart, mouse buttons and codes beyond any key.
      {KEY_RESERVED, std::nullopt},
      {KEY_POWER, std::nullopt},
      {KEY_BRIGHTNESSUP, std::nullopt},
      {KEY_SYSRQ, std::nullopt},
      {BTN_LEFT, std::nullopt},
      {KEY_MAX, std::nullopt},
      {0x10000 + KEY_A, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.evdev);
    EXPECT_EQ(mac_key_for_evdev(c.evdev), c.expected);
  }
}

// Left and right Control share one flag but are tracked as separate keys, so the flag has to stay
// until both are up.
TEST(ModifierTracker, ReportsModifierChangesAndHeldFlags) {
  const MacKey ctrl_l{59, kFlagControl, false}, ctrl_r{62, kFlagControl, false};
  const MacKey shift{56, kFlagShift, false}, caps{57, kFlagAlphaShift, false};
  const MacKey space{49, 0, false}, up{126, 0, true};
  ModifierTracker t;
  struct Step {
    MacKey key;
    bool down;
    std::optional<TapEvent> expected;
  };
  // Letting go of the left Control still reports kFlagControl, because the right one is down;
  // letting go of the right one then reports 0. The arrow key adds the secondary-Fn flag to its
  // own event only, as the Shift release after it reports 0. Caps Lock flips on each press and its
  // release yields nothing, so Space carries its flag even after the key is up.
  const std::vector<Step> steps = {
      {shift, false, std::nullopt},  // never seen going down
      {ctrl_l, true, TapEvent{kFlagsChanged, 59, kFlagControl}},
      {ctrl_l, true, std::nullopt},  // auto-repeat of a held modifier
      {space, true, TapEvent{kKeyDown, 49, kFlagControl}},
      {ctrl_r, true, TapEvent{kFlagsChanged, 62, kFlagControl}},
      {ctrl_l, false, TapEvent{kFlagsChanged, 59, kFlagControl}},  // the right one still held
      {ctrl_r, false, TapEvent{kFlagsChanged, 62, 0}},
      {ctrl_r, false, std::nullopt},  // released twice (some XTest clients do)
      {space, false, TapEvent{kKeyUp, 49, 0}},
      {shift, true, TapEvent{kFlagsChanged, 56, kFlagShift}},
      {up, true, TapEvent{kKeyDown, 126, kFlagShift | kFlagSecondaryFn}},
      {shift, false, TapEvent{kFlagsChanged, 56, 0}},
      {caps, true, TapEvent{kFlagsChanged, 57, kFlagAlphaShift}},
      {caps, false, std::nullopt},
      {space, true, TapEvent{kKeyDown, 49, kFlagAlphaShift}},
      {caps, true, TapEvent{kFlagsChanged, 57, 0}},
  };
  // One tracker goes through the whole list, so a wrong step can make later ones fail too. The
  // first failing index is the one to look at.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.key(steps[i].key, steps[i].down), steps[i].expected);
  }
}

// The Fn key read from a keyboard device: a modifier holding the secondary-Fn flag, as the
// Fn trigger's flag logic expects, and combined with the other modifiers.
TEST(ModifierTracker, FnKeyHoldsTheSecondaryFnFlag) {
  // The keys come from the evdev mapping instead of being written out, so this covers the way from
  // a device code to a tap event.
  const MacKey fn = *mac_key_for_evdev(KEY_FN), ctrl = *mac_key_for_evdev(KEY_LEFTCTRL);
  const MacKey a = *mac_key_for_evdev(KEY_A);
  ModifierTracker t;
  struct Step {
    MacKey key;
    bool down;
    std::optional<TapEvent> expected;
  };
  // A has no flag of its own; it carries the Fn flag here because Fn is held, and loses it once Fn
  // is up, while Control stays. A repeated Fn down yields no event, like that of the other
  // modifiers.
  const std::vector<Step> steps = {
      {fn, true, TapEvent{kFlagsChanged, kFnKeyCode, kFlagSecondaryFn}},
      {fn, true, std::nullopt},
      {ctrl, true, TapEvent{kFlagsChanged, 59, kFlagSecondaryFn | kFlagControl}},
      {a, true, TapEvent{kKeyDown, 0, kFlagSecondaryFn | kFlagControl}},
      {fn, false, TapEvent{kFlagsChanged, kFnKeyCode, kFlagControl}},
      {a, false, TapEvent{kKeyUp, 0, kFlagControl}},
      {ctrl, false, TapEvent{kFlagsChanged, 59, 0}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.key(steps[i].key, steps[i].down), steps[i].expected);
  }
}

}  // namespace
}  // namespace mirvo::keys
