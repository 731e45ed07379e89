#pragma once
// The compositor's current keymap, read as a Wayland client of its own: a keyboard of the
// first seat receives the keymap at once and again whenever the compositor changes it (the
// user picks another layout, another keyboard becomes the active one). No focus is needed,
// and none is taken; such a client never learns the active group (only the focused one
// does), so the first group is what counts.
//
// For typing by keysym through the desktop (the remote desktop portal): the desktop turns
// each keysym into a key of its current keymap and drops, without a word, a keysym it finds
// on no key.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace mirvo::linux_backend {

// Each character a keymap can type, with the keysyms pressed one after the other that type
// it. One keysym for a character on a key: the symbols at levels 0, 1 and 2 (plain, Shift,
// AltGr) of the first group, the levels a desktop reaches when it turns a keysym into a key.
// A line break is U'\r' (Return), a tab U'\t' (Tab); no other control character is
// typeable. Where several keysyms give one character, the one xkbcommon names for it wins
// (1 over KP_1, Return over KP_Enter).
// Two keysyms for a character on no key whose canonical decomposition is a character on a
// key and one mark with a dead key at those levels (dead_acute and a for á, as on "br"): the
// client joins them as it does for the user's own keys, through the compose table of its
// locale. When that table is found it must join them into the character (pt_BR's joins
// dead_acute and c into ç, so ć is not typeable there); without one, the usual joining is
// assumed.
using KeySequence = std::vector<std::uint32_t>;
using KeysymsByCharacter = std::unordered_map<char32_t, KeySequence>;

// From a keymap in xkb's text form, as a compositor sends it (a trailing NUL is allowed), for
// clients composing in `compose_locale`.
Result<KeysymsByCharacter> typeable_characters(std::string_view keymap_text,
                                               const std::string& compose_locale);

// The same, while Caps Lock is locked: the keysyms to give the desktop so that the client
// receives the character all the same. The desktop presses each keysym's key at its level
// and the lock then applies to it as to the user's own keys: on a letter key it picks the
// other case, so the other case goes ("A" for a, "Ccedilla" for ç); a key the lock leaves
// alone (digits, dead keys, a letter without another case, a key type that ignores Caps)
// keeps its keysym. A character the keymap cannot type under the lock is missing.
Result<KeysymsByCharacter> typeable_characters_caps_locked(std::string_view keymap_text,
                                                           const std::string& compose_locale);

// The locale the clients of this session compose in, taken to be the app's own: LC_ALL,
// LC_CTYPE or LANG, the first one set; "C" when none is, or when the system lacks it.
std::string session_compose_locale();

class CompositorKeymap {
 public:
  // Connects to the compositor WAYLAND_DISPLAY names and listens to the keyboard of its first
  // seat on a thread of its own. An error when there is no compositor or it has no seat.
  static Result<std::unique_ptr<CompositorKeymap>> connect();

  virtual ~CompositorKeymap() = default;
  // The characters of the keymap the compositor sent last, for the Caps Lock state it told
  // last; null while it has sent no keymap (a seat without a keyboard). Any thread.
  virtual std::shared_ptr<const KeysymsByCharacter> current() const = 0;
  // Whether Caps Lock is locked, when the compositor tells it: KWin does through its key
  // state protocol (org_kde_kwin_keystate), to a program whose installed .desktop file lists
  // the protocol in X-KDE-Wayland-Interfaces and whose Exec is this program's path. Other
  // compositors, or KWin without that file: none, and current() assumes no lock. Any thread.
  virtual std::optional<bool> caps_lock_locked() const = 0;
};

}  // namespace mirvo::linux_backend
