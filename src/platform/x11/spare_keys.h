#pragma once
// Keys without any symbol, lent to characters the active layout lacks, and given back.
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

  // `settle`: the least time between changing a key and pressing it, and between
  // pressing it and changing it again.
  SpareKeys(Display* display, std::chrono::microseconds settle);
  SpareKeys(const SpareKeys&) = delete;
  SpareKeys& operator=(const SpareKeys&) = delete;

  // Takes in the keyboard as it is now: keys lent before that no longer hold their symbol
  // (the keymap was replaced, e.g. by a layout switch) count as free again, and the pool is
  // the lent keys plus the keyboard's spare keys.
  void refresh(const KeyboardLayout& layout);
  std::size_t capacity() const { return keys_.size(); }
  // Lends keys to `symbols` (distinct, at most capacity()), keeping the keys that already
  // hold one of them and taking free keys before those lent longest ago. Waits for the
  // clients to take the changes before it returns.
  Status lend(const std::vector<KeySymbol>& symbols);
  // The key lent to `symbol`, or 0.
  KeyCodeNumber code_of(KeySymbol symbol) const;
  void mark_pressed(KeyCodeNumber code);
  bool any_lent() const;
  // When a lent key was last pressed.
  Clock::time_point last_press() const;
  // Every key back to no symbol, as it was before it was lent; after a round trip.
  Status give_back();

 private:
  struct Key {
    KeyCodeNumber code;
    KeySymbol symbol = 0;  // NoSymbol
    Clock::time_point pressed{};
    bool changed = false;
  };
  int send_changes();

  Display* display_;
  std::chrono::microseconds settle_;
  std::vector<Key> keys_;  // ascending keycodes
};

}  // namespace mirvo::linux_backend
