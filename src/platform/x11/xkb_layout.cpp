/*
 * Turns the core keyboard's XKB state and keymap into a table from keysym to key stroke, and takes
 * the keyboard's locks off for a while. The reader first finds the Shift and Level3 keys of each
 * group, because strokes may only use modifiers that some key can press. KeyboardStateLent then
 * works from the locks and groups recorded in that layout, so the layout must be read before the
 * object is built, and its destructor restores what was recorded.
 */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include "xkb_layout.h"

#include <algorithm>
#include <array>
#include <memory>

namespace mirvo::linux_backend {

namespace {

// True frees the whole description, so the component mask of 0 doesn't matter.
struct KeyboardFree {
  void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};

// The group a key is read in when the keyboard's effective group is `group`: keys with
// fewer groups bring it into range as their group information says.
int group_of_key(XkbDescPtr xkb, int code, int group) {
  // Callers skip keys without groups: with 0 here, clamping would give -1 and wrapping would
  // divide by zero.
  const int groups = XkbKeyNumGroups(xkb, code);
  if (group < groups) return group;
  const unsigned char info = XkbKeyGroupInfo(xkb, code);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange: return groups - 1;
    case XkbRedirectIntoRange: {
      const int target = XkbOutOfRangeGroupNumber(info);
      return target < groups ? target : 0;
    }
    // Wraps around: a key with 2 groups read in group 3 uses group 1.
    default: return group % groups;
  }
}

// The level a key of this type gives with exactly `mods` in effect.
int level_for(const XkbKeyTypeRec& type, unsigned mods) {
  // Modifiers outside the type's mask don't count: if the mask holds only Shift, Shift with Level3
  // is looked up as Shift alone.
  const unsigned relevant = mods & type.mods.mask;
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& entry = type.map[i];
    if (entry.active && entry.mods.mask == relevant) return entry.level;
  }
  return 0;
}

// The keysym text is looked up by (Latin-1 as is, others 0x01000000 + code point) for a
// keysym of the keymap, when it differs; NoSymbol when the keysym is already that form.
KeySym text_form(KeySym sym) {
  // For example, 0x010000E9 becomes 0xE9.
  if (sym >= 0x01000020 && sym <= 0x010000FF) return sym - 0x01000000;
  if (sym == XK_EuroSign) return 0x01000000 + 0x20AC;
  return NoSymbol;
}

}  // namespace

std::optional<KeyboardLayout> read_keyboard_layout(Display* display) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  std::unique_ptr<XkbDescRec, KeyboardFree> xkb(
      XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
  if (!xkb || xkb->map == nullptr || xkb->map->modmap == nullptr) return std::nullopt;
  XkbDescPtr desc = xkb.get();

  KeyboardLayout layout;
  layout.group = state.group;
  layout.locked_group = state.locked_group;
  layout.locked_mods = state.locked_mods;
  int groups = 1;
  // Indexed by keycode itself, hence the extra element; codes below min_key_code stay NoSymbol.
  layout.first_symbols.assign(static_cast<std::size_t>(desc->max_key_code) + 1, NoSymbol);
  for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
    if (XkbKeyNumGroups(desc, code) > 0) {
      layout.first_symbols[static_cast<std::size_t>(code)] = XkbKeySymEntry(desc, code, 0, 0);
    }
    groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(desc, code)));
    if (XkbKeyNumGroups(desc, code) == 0 && code > 8 && desc->map->modmap[code] == 0) {
      layout.spare_codes.push_back(static_cast<KeyCodeNumber>(code));
    }
  }
  layout.groups.resize(static_cast<std::size_t>(groups));
  // The modifier bits each group's Level3 key sets, taken from the modifier map because keymaps
  // differ in which bit carries it.
  std::vector<unsigned> level3_masks(static_cast<std::size_t>(groups), 0);
  for (int g = 0; g < groups; ++g) {
    GroupModifiers& mods = layout.groups[static_cast<std::size_t>(g)];
    for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
      if (XkbKeyNumGroups(desc, code) == 0) continue;
      const unsigned modmap = desc->map->modmap[code];
      // Looked up per group, since a key can be a modifier in one group and something else in
      // another.
      const KeySym first = XkbKeySymEntry(desc, code, 0, group_of_key(desc, code, g));
      if ((first == XK_Shift_L || first == XK_Shift_R) && (modmap & ShiftMask) != 0 &&
          mods.shift_code == 0) {
        mods.shift_code = static_cast<KeyCodeNumber>(code);
      }
      // A key without a modifier bit would leave the mask 0, and its strokes would be recorded at
      // the wrong level.
      if (first == XK_ISO_Level3_Shift && modmap != 0 && mods.level3_code == 0) {
        mods.level3_code = static_cast<KeyCodeNumber>(code);
        level3_masks[static_cast<std::size_t>(g)] = modmap;
      }
    }
  }

  struct Held {
    bool shift;
    bool level3;
  };
  constexpr std::array<Held, 4> kHeld = {
      {{false, false}, {true, false}, {false, true}, {true, true}}};
  // The active group first.
  std::vector<int> order = {state.group};
  for (int g = 0; g < groups; ++g) {
    if (g != state.group) order.push_back(g);
  }
  for (const int g : order) {
    const GroupModifiers& group_mods = layout.groups[static_cast<std::size_t>(g)];
    for (const Held& held : kHeld) {
      if (held.shift && group_mods.shift_code == 0) continue;
      if (held.level3 && group_mods.level3_code == 0) continue;
      // With Level3 on Mod5 (0x80), holding both keys gives 0x81.
      const unsigned mods = (held.shift ? ShiftMask : 0u) |
                            (held.level3 ? level3_masks[static_cast<std::size_t>(g)] : 0u);
      for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
        if (XkbKeyNumGroups(desc, code) == 0) continue;
        const int key_group = group_of_key(desc, code, g);
        const XkbKeyTypeRec& type = *XkbKeyKeyType(desc, code, key_group);
        const int level = level_for(type, mods);
        // Symbols lie group after group, so a level beyond the type's own could read one that
        // isn't this group's.
        if (level >= type.num_levels) continue;
        const KeySym sym = XkbKeySymEntry(desc, code, level, key_group);
        if (sym == NoSymbol) continue;
        // Keeps g, the group to switch the keyboard to, not key_group: a one-group key read in
        // active group 2 then needs no switch.
        const KeyStroke stroke{static_cast<KeyCodeNumber>(code), held.shift, held.level3, g};
        // emplace keeps the first stroke for a symbol, so the loop order decides: group, then
        // modifiers held, then lowest keycode.
        layout.strokes.emplace(sym, stroke);
        if (const KeySym other = text_form(sym); other != NoSymbol)
          layout.strokes.emplace(other, stroke);
      }
    }
  }
  return layout;
}

KeyboardStateLent::KeyboardStateLent(Display* display, const KeyboardLayout& layout)
    : display_(display),
      locked_mods_(layout.locked_mods),
      locked_group_(layout.locked_group),
      effective_group_(layout.group),
      group_now_(layout.group) {
  // Only the bits found locked are named, each with value 0, which unlocks them.
  if (locked_mods_ != 0) XkbLockModifiers(display_, XkbUseCoreKbd, locked_mods_, 0);
}

// Computed from the groups found at the start, not from group_now_, so repeated calls don't add
// up: locked 1 and effective 1, asked for 0, locks (1 + 0 - 1 + 4) % 4 = 0.
void KeyboardStateLent::use_group(int group) {
  if (group == group_now_) return;
  // The locked group moves the effective group by as much as it moves itself.
  XkbLockGroup(display_, XkbUseCoreKbd,
               static_cast<unsigned>(locked_group_ + group - effective_group_ + 4) % 4);
  group_now_ = group;
}

// Uses display_, so the display must outlive this object.
KeyboardStateLent::~KeyboardStateLent() {
  if (locked_mods_ == 0 && group_now_ == effective_group_) return;
  if (group_now_ != effective_group_)
    XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(locked_group_));
  if (locked_mods_ != 0) XkbLockModifiers(display_, XkbUseCoreKbd, locked_mods_, locked_mods_);
  // Waits until the server has handled the restoring requests.
  XSync(display_, False);
}

}  // namespace mirvo::linux_backend
