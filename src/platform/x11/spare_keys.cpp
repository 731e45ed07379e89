#include <X11/Xlib.h>
#undef Status

#include "spare_keys.h"

#include <algorithm>
#include <thread>

#include "display.h"

namespace mirvo::linux_backend {

SpareKeys::SpareKeys(Display* display, std::chrono::microseconds settle)
    : display_(display), settle_(settle) {}

void SpareKeys::refresh(const KeyboardLayout& layout) {
  std::vector<Key> keys;
  for (const Key& k : keys_) {
    if (k.symbol == NoSymbol) continue;
    if (k.code < layout.first_symbols.size() && layout.first_symbols[k.code] == k.symbol) {
      keys.push_back(k);
    }
  }
  for (const KeyCodeNumber code : layout.spare_codes) {
    const auto old = std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) { return k.code == code; });
    Key key{code};
    if (old != keys_.end()) key.pressed = old->pressed;
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.code < b.code; });
  keys_ = std::move(keys);
}

bool SpareKeys::any_lent() const {
  return std::any_of(keys_.begin(), keys_.end(), [](const Key& k) { return k.symbol != NoSymbol; });
}

KeyCodeNumber SpareKeys::code_of(KeySymbol symbol) const {
  for (const Key& k : keys_) {
    if (k.symbol == symbol) return k.code;
  }
  return 0;
}

void SpareKeys::mark_pressed(KeyCodeNumber code) {
  for (Key& k : keys_) {
    if (k.code == code) k.pressed = Clock::now();
  }
}

SpareKeys::Clock::time_point SpareKeys::last_press() const {
  Clock::time_point last{};
  for (const Key& k : keys_) last = std::max(last, k.pressed);
  return last;
}

Status SpareKeys::lend(const std::vector<KeySymbol>& symbols) {
  const auto wanted = [&](KeySymbol s) {
    return std::find(symbols.begin(), symbols.end(), s) != symbols.end();
  };
  Clock::time_point latest_reused{};
  for (const KeySymbol symbol : symbols) {
    if (code_of(symbol) != 0) continue;
    Key* best = nullptr;
    for (Key& k : keys_) {
      if (k.changed || wanted(k.symbol)) continue;
      const bool free = k.symbol == NoSymbol;
      const bool best_free = best != nullptr && best->symbol == NoSymbol;
      if (best == nullptr || (free && !best_free) || (free == best_free && k.pressed < best->pressed)) {
        best = &k;
      }
    }
    if (best == nullptr) return fail("more characters than spare keys");
    latest_reused = std::max(latest_reused, best->pressed);
    best->symbol = symbol;
    best->changed = true;
  }
  // A key pressed a moment ago is changed only once that press has been read.
  std::this_thread::sleep_until(latest_reused + settle_);
  const int changes = send_changes();
  if (changes == 0) return {};
  XSync(display_, False);
  if (take_last_x_error(display_) != 0) return fail("changing the keymap failed");
  // Each change is a keymap fetch by every client.
  std::this_thread::sleep_for(settle_ * changes);
  return {};
}

Status SpareKeys::give_back() {
  for (Key& k : keys_) {
    if (k.symbol == NoSymbol) continue;
    k.symbol = NoSymbol;
    k.changed = true;
  }
  std::this_thread::sleep_until(last_press() + settle_);
  if (send_changes() == 0) return {};
  XSync(display_, False);
  if (take_last_x_error(display_) != 0) return fail("changing the keymap failed");
  return {};
}

// One request per run of adjacent keycodes holding a change, from its first changed key
// to its last; each key gets its symbol on both levels, so Shift does not matter.
int SpareKeys::send_changes() {
  int requests = 0;
  for (std::size_t i = 0; i < keys_.size();) {
    std::size_t end = i + 1;
    while (end < keys_.size() && keys_[end].code == keys_[end - 1].code + 1) ++end;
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
        syms.push_back(keys_[k].symbol);
        syms.push_back(keys_[k].symbol);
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
