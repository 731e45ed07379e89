/*
 * Lends symbol-less keycodes to characters by rewriting the X keymap, and later clears them.
 * refresh() builds the pool, lend() assigns symbols and sends them, stroke_of() looks up the key
 * to press, and mark_pressed() records the time that later waits depend on. lend() and give_back()
 * only edit keys_ and set changed flags; send_changes() turns those flags into requests. lend()
 * and give_back() can sleep, and keys_ has no lock, so calls must not overlap.
 */
#include <X11/Xlib.h>
#undef Status

#include "spare_keys.h"

#include <algorithm>
#include <thread>
#include <tuple>

#include "display.h"

namespace mirvo::linux_backend {

// The pool starts empty, so lending a symbol fails until refresh() has supplied keys.
SpareKeys::SpareKeys(Display* display, std::chrono::microseconds settle,
                     std::chrono::microseconds reuse_after)
    : display_(display), settle_(settle), reuse_after_(reuse_after) {}

void SpareKeys::refresh(const KeyboardLayout& layout) {
  two_levels_ = layout.groups[static_cast<std::size_t>(layout.group)].shift_code != 0;
  std::vector<Key> keys;
  for (const Key& k : keys_) {
    if (!k.lent()) continue;
    // A key holding only a second-level symbol was sent with it on both levels, so that symbol is
    // the one to look for in the layout.
    const KeySymbol first = k.symbols[0] != NoSymbol ? k.symbols[0] : k.symbols[1];
    if (k.code < layout.first_symbols.size() && layout.first_symbols[k.code] == first) {
      keys.push_back(k);
    }
  }
  for (const KeyCodeNumber code : layout.spare_codes) {
    const auto old =
        std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) { return k.code == code; });
    Key key{code};
    // The press time survives the loss of the symbol, so last_press() still counts it and lend()
    // prefers keys pressed earlier.
    if (old != keys_.end()) key.pressed = old->pressed;
    keys.push_back(key);
  }
  // send_changes() finds runs of adjacent keycodes by comparing neighbours, which needs ascending
  // order.
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.code < b.code; });
  keys_ = std::move(keys);
}

bool SpareKeys::any_lent() const {
  return std::any_of(keys_.begin(), keys_.end(), [](const Key& k) { return k.lent(); });
}

// NoSymbol would match a free place here, so callers must pass a real symbol.
KeyStroke SpareKeys::stroke_of(KeySymbol symbol, int group) const {
  for (const Key& k : keys_) {
    if (k.symbols[0] == symbol) return KeyStroke{k.code, false, false, group};
    if (k.symbols[1] == symbol) return KeyStroke{k.code, true, false, group};
  }
  return KeyStroke{0, false, false, group};
}

bool SpareKeys::owns(KeyCodeNumber code) const {
  return std::any_of(keys_.begin(), keys_.end(), [&](const Key& k) { return k.code == code; });
}

// Must be called for presses of lent keys, or the waits before reuse and give-back miss them. A
// code outside the pool is ignored.
void SpareKeys::mark_pressed(KeyCodeNumber code) {
  for (Key& k : keys_) {
    if (k.code == code) k.pressed = Clock::now();
  }
}

// Returns the clock's epoch when no key in the pool has been pressed.
SpareKeys::Clock::time_point SpareKeys::last_press() const {
  Clock::time_point last{};
  for (const Key& k : keys_) last = std::max(last, k.pressed);
  return last;
}

Status SpareKeys::lend(const std::vector<KeySymbol>& symbols) {
  const auto wanted = [&](KeySymbol s) {
    return s != NoSymbol && std::find(symbols.begin(), symbols.end(), s) != symbols.end();
  };
  const auto lent = [&](KeySymbol s) { return stroke_of(s, 0).code != 0; };
  const int levels = two_levels_ ? 2 : 1;
  Clock::time_point latest_reused{};
  for (const KeySymbol symbol : symbols) {
    if (lent(symbol)) continue;
    // A free place on a key changed anyway, then on another key, then the place whose key
    // was pressed longest ago.
    Key* best = nullptr;
    int best_level = 0;
    // Tuples compare left to right with false before true. With two levels and two untouched keys,
    // the first symbol takes key 1 unshifted; key 1's Shift place then ranks (false, false)
    // against key 2's (false, true), so both symbols share one change.
    auto rank = [](const Key& k, int level) {
      const bool taken = k.symbols[level] != NoSymbol;
      return std::tuple(taken, !k.changed, k.pressed);
    };
    for (Key& k : keys_) {
      for (int level = 0; level < levels; ++level) {
        // A place holding a symbol of this same request must not be overwritten, even if its key
        // is the oldest.
        if (wanted(k.symbols[level])) continue;
        if (best == nullptr || rank(k, level) < rank(*best, best_level)) {
          best = &k;
          best_level = level;
        }
      }
    }
    if (best == nullptr) return fail("more characters than spare keys");
    // Filling an empty place needs no wait, as it leaves the key's other symbol where it was.
    if (best->symbols[best_level] != NoSymbol)
      latest_reused = std::max(latest_reused, best->pressed);
    best->symbols[best_level] = symbol;
    best->changed = true;
  }
  // A client reads a press with the keymap it fetched last: a key is lent to another
  // character only once a busy client has long read its presses.
  std::this_thread::sleep_until(latest_reused + reuse_after_);
  const int changes = send_changes();
  if (changes == 0) return {};
  // Errors arrive asynchronously; the round trip brings them in before the check.
  XSync(display_, False);
  if (take_last_x_error(display_) != 0) return fail("changing the keymap failed");
  // Each change is a keymap fetch by every client.
  std::this_thread::sleep_for(settle_ * changes);
  return {};
}

Status SpareKeys::give_back() {
  for (Key& k : keys_) {
    if (!k.lent()) continue;
    k.symbols[0] = k.symbols[1] = NoSymbol;
    k.changed = true;
  }
  // The press times outlast the cleared symbols, so the wait still covers the latest press.
  std::this_thread::sleep_until(last_press() + reuse_after_);
  if (send_changes() == 0) return {};
  XSync(display_, False);
  if (take_last_x_error(display_) != 0) return fail("changing the keymap failed");
  return {};
}

// One request per run of adjacent keycodes holding a change, from its first changed key
// to its last. A key with one character has it on both levels, so Shift does not matter.
int SpareKeys::send_changes() {
  int requests = 0;
  for (std::size_t i = 0; i < keys_.size();) {
    std::size_t end = i + 1;
    while (end < keys_.size() && keys_[end].code == keys_[end - 1].code + 1) ++end;
    // first == end marks a run without changes. With keycodes 90 to 93 and changes on 91 and 93,
    // one request covers 91 to 93 and resends 92 with the symbols it already has.
    std::size_t first = end, last = i;
    for (std::size_t k = i; k < end; ++k) {
      if (keys_[k].changed) {
        first = std::min(first, k);
        last = k;
      }
    }
    if (first < end) {
      std::vector<KeySym> syms;
      for (std::size_t k = first; k <= last; ++k) {
        const KeySymbol* pair = keys_[k].symbols;
        syms.push_back(pair[0] != NoSymbol ? pair[0] : pair[1]);
        syms.push_back(pair[1] != NoSymbol ? pair[1] : pair[0]);
        keys_[k].changed = false;
      }
      XChangeKeyboardMapping(display_, keys_[first].code, 2, syms.data(),
                             static_cast<int>(last - first + 1));
      ++requests;
    }
    i = end;
  }
  return requests;
}

}  // namespace mirvo::linux_backend
