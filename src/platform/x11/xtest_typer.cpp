// Qt's headers go before Xlib's, which define Bool and CursorShape as macros.
#include <QCoreApplication>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include "xtest_typer.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "display.h"
#include "spare_keys.h"
#include "text_pieces.h"
#include "xkb_layout.h"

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

// One character to type: its keysym, and the piece it ends when it is a piece's last
// (with that piece's length in UTF-8 bytes).
struct Character {
  KeySym sym;
  bool ends_piece;
  std::size_t piece_bytes;
};

std::size_t utf8_length(const std::u32string& text) {
  std::size_t n = 0;
  for (const char32_t c : text) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  return n;
}

// The characters of the pieces in order; "\r\n" is one line break.
std::vector<Character> characters_of(const std::vector<std::u32string>& pieces) {
  struct Flat {
    char32_t cp;
    bool ends_piece;
    std::size_t piece_bytes;
  };
  std::vector<Flat> flat;
  for (const auto& piece : pieces) {
    for (const char32_t cp : piece) flat.push_back(Flat{cp, false, 0});
    if (!flat.empty()) {
      flat.back().ends_piece = true;
      flat.back().piece_bytes = utf8_length(piece);
    }
  }
  std::vector<Character> out;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    if (flat[i].cp == U'\r' && i + 1 < flat.size() && flat[i + 1].cp == U'\n') {
      if (flat[i].ends_piece && !out.empty()) {
        out.back().ends_piece = true;
        out.back().piece_bytes += flat[i].piece_bytes;
      }
      continue;
    }
    out.push_back(Character{keysym_for(flat[i].cp), flat[i].ends_piece, flat[i].piece_bytes});
  }
  return out;
}

// The characters the keymap lacks (or has only on keys lent before, which may be lent anew),
// in runs that fit onto the spare keys at once: each run starts at a character index and
// lists its distinct symbols.
struct SpareRun {
  std::size_t start;
  std::vector<KeySym> symbols;
};

// The keymap's own stroke for a symbol, unless it is on a spare key.
const KeyStroke* keymap_stroke(const KeyboardLayout& layout, const SpareKeys& spares, KeySym sym) {
  const auto it = layout.strokes.find(sym);
  if (it == layout.strokes.end() || spares.owns(it->second.code)) return nullptr;
  return &it->second;
}

std::vector<SpareRun> spare_runs(const std::vector<Character>& chars, const KeyboardLayout& layout,
                                 const SpareKeys& spares) {
  const std::size_t capacity = spares.capacity();
  std::vector<SpareRun> runs;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const KeySym sym = chars[i].sym;
    if (keymap_stroke(layout, spares, sym) != nullptr) continue;
    if (runs.empty()) runs.push_back(SpareRun{0, {}});
    auto& symbols = runs.back().symbols;
    if (std::find(symbols.begin(), symbols.end(), sym) != symbols.end()) continue;
    if (symbols.size() == capacity) runs.push_back(SpareRun{i, {}});
    runs.back().symbols.push_back(sym);
  }
  return runs;
}

// Types Unicode text with the keys of the keyboard's active layout, read afresh for every
// text (the user may have switched layouts since the last one), with no modifier locked
// for the time of the typing, and lends spare keys to the characters the layout lacks. The
// locks are set again as soon as the text is typed; the lent keys are given back once no
// text has been typed for `give_back_after` (or when the typer goes).
class XTestTyper final : public TextInserter {
 public:
  explicit XTestTyper(TypingTimings timings) : timings_(timings) {}

  ~XTestTyper() override {
    if (spares_ && spares_->any_lent()) (void)spares_->give_back();
  }

  Status insert_text(const std::string& text) override {
    typed_bytes_ = 0;
    if (text.empty()) return {};
    if (!connect()) return fail(kNoAccessibility);
    Display* d = display_.get();
    release_held_keys();
    const auto layout = read_keyboard_layout(d);
    if (!layout) return fail(kEventFailed);
    spares_->refresh(*layout);
    const std::vector<Character> chars = characters_of(split_into_pieces(text));
    const auto runs = spare_runs(chars, *layout, *spares_);
    if (!runs.empty() && spares_->capacity() == 0) return fail(kEventFailed);

    Status typed;
    {
      KeyboardStateLent state(d, *layout);
      typed = type(chars, *layout, runs, state, text.size());
    }
    if (spares_->any_lent()) schedule_give_back();
    if (!typed) return fail(kEventFailed);
    return {};
  }

  std::size_t typed_before_failure() const override { return typed_bytes_; }

 private:
  Status type(const std::vector<Character>& chars, const KeyboardLayout& layout,
              const std::vector<SpareRun>& runs, KeyboardStateLent& state, std::size_t text_bytes) {
    Display* d = display_.get();
    std::size_t next_run = 0;
    std::size_t done = 0;  // bytes of the text in the pieces typed so far
    for (std::size_t i = 0; i < chars.size(); ++i) {
      if (next_run < runs.size() && runs[next_run].start == i) {
        XSync(d, False);  // the keys of the last run are pressed before any is taken back
        if (auto lent = spares_->lend(runs[next_run].symbols); !lent) return lent;
        ++next_run;
      }
      const KeyStroke* own = keymap_stroke(layout, *spares_, chars[i].sym);
      const KeyStroke stroke =
          own != nullptr ? *own : spares_->stroke_of(chars[i].sym, layout.group);
      state.use_group(stroke.group);
      if (!press(stroke, layout.groups[static_cast<std::size_t>(stroke.group)])) {
        return fail(kEventFailed);
      }
      spares_->mark_pressed(stroke.code);
      if (chars[i].ends_piece) {
        XSync(d, False);  // the server has taken every event of the piece
        if (take_last_x_error(d) != 0) return fail(kEventFailed);
        done += chars[i].piece_bytes;
        // Undecodable bytes were typed as replacement characters: past them the count of
        // the original text is no longer known.
        if (done <= text_bytes) typed_bytes_ = done;
        std::this_thread::sleep_for(timings_.piece_pause);
      }
    }
    return {};
  }

  std::size_t typed_bytes_ = 0;  // of the last insert_text, in whole pieces

  // On the thread's event loop when it has one (the application's); without one the keys
  // are given back when the typer goes.
  void schedule_give_back() {
    if (QCoreApplication::instance() == nullptr) return;
    if (!give_back_timer_) {
      give_back_timer_ = std::make_unique<QTimer>();
      give_back_timer_->setSingleShot(true);
      QObject::connect(give_back_timer_.get(), &QTimer::timeout, [this] {
        if (spares_) (void)spares_->give_back();
      });
    }
    give_back_timer_->start(
        std::chrono::duration_cast<std::chrono::milliseconds>(timings_.give_back_after));
  }

  bool press(const KeyStroke& stroke, const GroupModifiers& layout) {
    Display* d = display_.get();
    bool ok = stroke.code != 0;
    if (ok && stroke.shift) ok = XTestFakeKeyEvent(d, layout.shift_code, True, CurrentTime);
    if (ok && stroke.level3) ok = XTestFakeKeyEvent(d, layout.level3_code, True, CurrentTime);
    ok = ok && XTestFakeKeyEvent(d, stroke.code, True, CurrentTime) &&
         XTestFakeKeyEvent(d, stroke.code, False, CurrentTime);
    if (ok && stroke.level3) ok = XTestFakeKeyEvent(d, layout.level3_code, False, CurrentTime);
    if (ok && stroke.shift) ok = XTestFakeKeyEvent(d, layout.shift_code, False, CurrentTime);
    return ok;
  }

  bool connect() {
    if (display_) return true;
    DisplayPtr d = open_display();
    if (!d || !has_xtest(d.get())) return false;
    display_ = std::move(d);
    spares_ = std::make_unique<SpareKeys>(display_.get(), timings_.remap_settle,
                                          timings_.give_back_after);
    return true;
  }

  // The X server adds every modifier the user still holds to the keys we send, and a key
  // still held (the shortcut's Space while the overlay's finish button is clicked)
  // auto-repeats into the text and swallows our own press of it. With a Control+Space
  // shortcut released Space-first the text would arrive as Control+letters. So every key
  // still down is released first, as the user is about to do anyway.
  void release_held_keys() {
    Display* d = display_.get();
    int min = 8, max = 255;
    XDisplayKeycodes(d, &min, &max);
    char keys[32] = {};
    XQueryKeymap(d, keys);
    bool released = false;
    for (int code = std::max(min, 8); code <= max && code < 256; ++code) {
      if ((keys[code / 8] & (1 << (code % 8))) != 0) {
        XTestFakeKeyEvent(d, static_cast<unsigned>(code), False, CurrentTime);
        released = true;
      }
    }
    if (released) XSync(d, False);
  }

  TypingTimings timings_;
  DisplayPtr display_;
  std::unique_ptr<SpareKeys> spares_;  // uses display_
  std::unique_ptr<QTimer> give_back_timer_;
};

}  // namespace

std::unique_ptr<TextInserter> make_xtest_typer(TypingTimings timings) {
  return std::make_unique<XTestTyper>(timings);
}

}  // namespace mirvo::linux_backend
