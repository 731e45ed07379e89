#pragma once
// Keys without any symbol, lent to characters the active layout lacks, and given back.
// Each key takes two characters, one of them typed with Shift, so that a text needs half
// as many keymap changes (keymaps often have a dozen or two of such keys, none adjacent,
// and each key is a change of its own).
//
// Every change of the keymap makes each client fetch the keymap again, and a client reads
// a key event with the keymap it holds when it gets to that event. A client that is slow
// to get to a change fetches the keymap as it is by then: a key lent and pressed must
// therefore keep its symbol until every client has long read the press, or the character
// is lost. So lent keys are kept as a pool across texts (a character lent once types
// without another change) and given back once typing has been over for a while.
#include <chrono>
#include <cstddef>
#include <vector>

#include "core/result.h"
#include "xkb_layout.h"

namespace mirvo::linux_backend {

class SpareKeys {
 public:
  using Clock = std::chrono::steady_clock;

  // `settle`: the least time between changing a key and pressing it. `reuse_after`: the
  // least time between pressing a key and lending it to another character (or giving it
  // back), long enough for a busy client to have read the press.
  SpareKeys(Display* display, std::chrono::microseconds settle,
            std::chrono::microseconds reuse_after);
  SpareKeys(const SpareKeys&) = delete;
  SpareKeys& operator=(const SpareKeys&) = delete;

  // Takes in the keyboard as it is now: keys lent before that no longer hold their symbol
  // (the keymap was replaced, e.g. by a layout switch) count as free again, and the pool is
  // the lent keys plus the keyboard's spare keys.
  void refresh(const KeyboardLayout& layout);
  std::size_t capacity() const { return keys_.size() * (two_levels_ ? 2 : 1); }
  // Lends keys to `symbols` (distinct, at most capacity()), keeping the keys that already
  // hold one of them and taking free keys before those lent longest ago. Waits for the
  // clients to take the changes before it returns.
  Status lend(const std::vector<KeySymbol>& symbols);
  // The stroke that types a lent `symbol` (code 0 when it is not lent), in `group`.
  KeyStroke stroke_of(KeySymbol symbol, int group) const;
  void mark_pressed(KeyCodeNumber code);
  // Whether `code` is one of the pool's keys (lent or free).
  bool owns(KeyCodeNumber code) const;
  bool any_lent() const;
  // When a lent key was last pressed.
  Clock::time_point last_press() const;
  // Every key back to no symbol, as it was before it was lent; after a round trip.
  Status give_back();

 private:
  struct Key {
    KeyCodeNumber code;
    KeySymbol symbols[2] = {0, 0};  // first and second level; 0 is NoSymbol
    Clock::time_point pressed{};
    bool changed = false;
    bool lent() const { return symbols[0] != 0 || symbols[1] != 0; }
  };
  int send_changes();

  Display* display_;
  std::chrono::microseconds settle_;
  std::chrono::microseconds reuse_after_;
  std::vector<Key> keys_;    // ascending keycodes
  bool two_levels_ = false;  // the active group has a Shift key
};

}  // namespace mirvo::linux_backend
