#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include "xtest_typer.h"

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <vector>

#include "display.h"
#include "text_pieces.h"

namespace mirvo::linux_backend {

namespace {

constexpr const char* kNoAccessibility = "Accessibility permission is required to type text";
constexpr const char* kEventFailed = "CGEventCreateKeyboardEvent returned null";

KeySym keysym_for(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  return 0x01000000 + cp;
}

// Characters the keymap has on the first level of a key are typed with that key, those on the
// second level with Shift held; all others with spare keycodes (keys without any symbol)
// remapped to them, a batch at a time. Every remap makes each client reload its keymap, so
// the wait after a batch's remaps grows with their number. A spare keycode used by the
// previous batch is never remapped by the next one, so a client still reading the previous
// batch with a freshly fetched keymap reads it right.
std::size_t utf8_length(const std::u32string& text) {
  std::size_t n = 0;
  for (const char32_t c : text) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  return n;
}

class XTestTyper final : public TextInserter {
 public:
  explicit XTestTyper(TypingTimings timings) : timings_(timings) {}

  Status insert_text(const std::string& text) override {
    typed_bytes_ = 0;
    if (text.empty()) return {};
    if (!connect()) return fail(kNoAccessibility);
    release_held_keys();
    load_keymap();
    const auto pieces = split_into_pieces(text);
    Display* d = display_.get();
    std::size_t done = 0;  // bytes of `text` in the pieces typed so far
    for (const auto& piece : pieces) {
      if (auto typed = type_piece(piece); !typed) return typed;
      XSync(d, True);  // also drops the mapping notifications sent to us
      if (take_last_x_error(d) != 0) return fail(kEventFailed);
      done += utf8_length(piece);
      // Undecodable bytes were typed as replacement characters: past them the count of
      // the original text is no longer known.
      if (done <= text.size()) typed_bytes_ = done;
      std::this_thread::sleep_for(timings_.piece_pause);
    }
    return {};
  }

  std::size_t typed_before_failure() const override { return typed_bytes_; }

 private:
  std::size_t typed_bytes_ = 0;  // of the last insert_text, in whole pieces

  struct Key {
    KeyCode code;
    bool shift;
  };

  struct Spare {
    KeyCode code;
    KeySym sym = NoSymbol;
    std::uint64_t last_used = 0;  // batch number, 0 = never
    bool pending = false;         // remapped in the batch being built
  };

  bool connect() {
    if (display_) return true;
    DisplayPtr d = open_display();
    if (!d || !has_xtest(d.get())) return false;
    display_ = std::move(d);
    int min = 0, max = 0;
    XDisplayKeycodes(display_.get(), &min, &max);
    min_code_ = min;
    max_code_ = max;
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display_.get(), static_cast<KeyCode>(min), max - min + 1, &per);
    if (map == nullptr) return true;
    // Keycode 8 stands for "no key" to some clients (evdev code 0); it is never used.
    for (int code = std::max(min, 9); code <= max; ++code) {
      bool empty = true;
      for (int level = 0; level < per; ++level) {
        if (map[(code - min) * per + level] != NoSymbol) empty = false;
      }
      if (empty) spares_.push_back(Spare{static_cast<KeyCode>(code)});
    }
    XFree(map);
    return true;
  }

  // The X server adds every modifier the user still holds to the keys we send, and a key
  // still held (the shortcut's Space while the overlay's finish button is clicked)
  // auto-repeats into the text and swallows our own press of it. With a Control+Space
  // shortcut released Space-first the text would arrive as Control+letters. So every key
  // still down is released first, as the user is about to do anyway.
  void release_held_keys() {
    Display* d = display_.get();
    char keys[32] = {};
    XQueryKeymap(d, keys);
    bool released = false;
    for (int code = std::max(min_code_, 8); code <= max_code_ && code < 256; ++code) {
      if ((keys[code / 8] & (1 << (code % 8))) != 0) {
        XTestFakeKeyEvent(d, static_cast<unsigned>(code), False, CurrentTime);
        released = true;
      }
    }
    if (released) XSync(d, False);
  }

  bool is_spare(int code) const {
    for (const Spare& s : spares_) {
      if (s.code == code) return true;
    }
    return false;
  }

  // The layout may have changed since the last text; read the first level of every key.
  void load_keymap() {
    keys_.clear();
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display_.get(), static_cast<KeyCode>(min_code_),
                                      max_code_ - min_code_ + 1, &per);
    if (map == nullptr) return;
    shift_code_ = 0;
    for (int level = 0; level < std::min(per, 2); ++level) {
      for (int code = min_code_; code <= max_code_; ++code) {
        const KeySym sym = map[(code - min_code_) * per + level];
        if (sym == NoSymbol || is_spare(code)) continue;
        keys_.emplace(sym, Key{static_cast<KeyCode>(code), level == 1});
        if (sym == XK_Shift_L && level == 0) shift_code_ = static_cast<KeyCode>(code);
      }
    }
    XFree(map);
    if (shift_code_ == 0) {  // no Shift key: second-level characters go through spares
      std::erase_if(keys_, [](const auto& entry) { return entry.second.shift; });
    }
  }

  Spare* spare_with(KeySym sym) {
    for (Spare& s : spares_) {
      if (s.sym == sym) return &s;
    }
    return nullptr;
  }

  Spare* free_spare() {
    Spare* best = nullptr;
    for (Spare& s : spares_) {
      if (s.pending || s.last_used + 1 >= batch_) continue;  // used by this or the last batch
      if (best == nullptr || s.last_used < best->last_used) best = &s;
    }
    return best;
  }

  Status type_piece(const std::u32string& piece) {
    std::vector<Key> codes;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == U'\r' && i + 1 < piece.size() && piece[i + 1] == U'\n') continue;
      const KeySym sym = keysym_for(piece[i]);
      if (auto it = keys_.find(sym); it != keys_.end()) {
        codes.push_back(it->second);
        continue;
      }
      Spare* spare = spare_with(sym);
      if (spare == nullptr) {
        spare = free_spare();
        if (spare == nullptr && !codes.empty()) {
          if (auto sent = send_batch(codes); !sent) return sent;
          codes.clear();
          spare = free_spare();
        }
        if (spare == nullptr) return fail(kEventFailed);
        spare->sym = sym;
        spare->pending = true;
      }
      spare->last_used = batch_;
      codes.push_back(Key{spare->code, false});
    }
    return send_batch(codes);
  }

  // Applies the pending remaps (one request per run of adjacent spare keycodes), waits for
  // clients to take them, then presses and releases the keys.
  Status send_batch(const std::vector<Key>& codes) {
    Display* d = display_.get();
    int remaps = 0;
    for (std::size_t i = 0; i < spares_.size();) {
      std::size_t end = i + 1;
      while (end < spares_.size() && spares_[end].code == spares_[end - 1].code + 1) ++end;
      std::size_t first = end, last = i;
      for (std::size_t k = i; k < end; ++k) {
        if (spares_[k].pending) {
          first = std::min(first, k);
          last = k;
        }
      }
      if (first < end) {
        std::vector<KeySym> syms;
        for (std::size_t k = first; k <= last; ++k) {
          syms.push_back(spares_[k].sym);
          syms.push_back(spares_[k].sym);
          spares_[k].pending = false;
        }
        XChangeKeyboardMapping(d, spares_[first].code, 2, syms.data(),
                               static_cast<int>(last - first + 1));
        ++remaps;
      }
      i = end;
    }
    if (remaps > 0) {
      XSync(d, False);
      if (take_last_x_error(d) != 0) return fail(kEventFailed);
      std::this_thread::sleep_for(timings_.remap_settle * remaps);
    }
    for (const Key& key : codes) {
      bool ok = true;
      if (key.shift) ok = XTestFakeKeyEvent(d, shift_code_, True, CurrentTime);
      ok = ok && XTestFakeKeyEvent(d, key.code, True, CurrentTime) &&
           XTestFakeKeyEvent(d, key.code, False, CurrentTime);
      if (key.shift) ok = ok && XTestFakeKeyEvent(d, shift_code_, False, CurrentTime);
      if (!ok) return fail(kEventFailed);
    }
    XFlush(d);
    ++batch_;
    return {};
  }

  TypingTimings timings_;
  DisplayPtr display_;
  int min_code_ = 8;
  int max_code_ = 255;
  std::vector<Spare> spares_;
  std::unordered_map<KeySym, Key> keys_;  // characters of the keymap (first level first)
  KeyCode shift_code_ = 0;
  std::uint64_t batch_ = 2;  // so that never-used spares (0) count as free
};

}  // namespace

std::unique_ptr<TextInserter> make_xtest_typer(TypingTimings timings) {
  return std::make_unique<XTestTyper>(timings);
}

}  // namespace mirvo::linux_backend
