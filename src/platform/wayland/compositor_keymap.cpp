/*
 * Keeps two tables of how to type each character with the compositor's current keymap: one for
 * normal use and one for a locked Caps Lock. A Wayland connection delivers keymaps and, where
 * offered, key states; each readable keymap is compiled with xkbcommon and replaces both tables.
 * `connect` does the first exchanges on the caller's thread, then a listener thread handles the
 * events until the object is destroyed. The tables and the lock state are shared with callers
 * under one mutex. The keymap functions can also be called alone, with a keymap's text.
 */
#include "compositor_keymap.h"

#include <locale.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <QList>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "base/fd.h"
#include "keystate-client-protocol.h"
#include "platform/wayland/handles.h"

namespace mirvo::linux_backend {

namespace {

// A count, so the levels read are 0, 1 and 2. A character found only on a fourth level stays out
// of the tables, like one the keymap does not have.
constexpr xkb_level_index_t kReachableLevels = 3;  // plain, Shift, AltGr

struct ContextDeleter {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct XkbKeymapDeleter {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

struct ComposeTableDeleter {
  void operator()(xkb_compose_table* t) const { xkb_compose_table_unref(t); }
};
struct ComposeStateDeleter {
  void operator()(xkb_compose_state* s) const { xkb_compose_state_unref(s); }
};

// Keysyms such as BackSpace, Escape and Delete convert to control characters too; without this
// test they would enter the table as text. Return and Tab are the two kept.
bool typeable(char32_t cp) {
  if (cp == U'\r' || cp == U'\t') return true;
  return cp >= 0x20 && cp != 0x7f;
}

// The dead key of each combining mark.
struct DeadKey {
  // The combining form, not the spacing accent: only this one joins with a letter under Unicode
  // normalization.
  char32_t mark;
  xkb_keysym_t keysym;
};
constexpr DeadKey kDeadKeys[] = {
    {0x0300, XKB_KEY_dead_grave},       {0x0301, XKB_KEY_dead_acute},
    {0x0302, XKB_KEY_dead_circumflex},  {0x0303, XKB_KEY_dead_tilde},
    {0x0304, XKB_KEY_dead_macron},      {0x0306, XKB_KEY_dead_breve},
    {0x0307, XKB_KEY_dead_abovedot},    {0x0308, XKB_KEY_dead_diaeresis},
    {0x0309, XKB_KEY_dead_hook},        {0x030a, XKB_KEY_dead_abovering},
    {0x030b, XKB_KEY_dead_doubleacute}, {0x030c, XKB_KEY_dead_caron},
    {0x031b, XKB_KEY_dead_horn},        {0x0323, XKB_KEY_dead_belowdot},
    {0x0327, XKB_KEY_dead_cedilla},     {0x0328, XKB_KEY_dead_ogonek},
};

// The one character `base` followed by `mark` stands for, if there is one.
char32_t composed(char32_t base, char32_t mark) {
  // Normalization form C joins the pair where Unicode has a single character for it: "a" and
  // U+0301 become U+00E1 (á), one code point. "q" and U+0301 stay two, which gives 0, the value
  // for "none".
  const char32_t pair[2] = {base, mark};
  const QList<uint> joined =
      QString::fromUcs4(pair, 2).normalized(QString::NormalizationForm_C).toUcs4();
  return joined.size() == 1 ? static_cast<char32_t>(joined[0]) : 0;
}

// Whether a client composing with `table` makes `expected` of `dead` and then `base`.
bool composes(xkb_compose_table* table, xkb_keysym_t dead, xkb_keysym_t base, char32_t expected) {
  // A fresh state for each pair, so that no earlier sequence can affect the answer.
  std::unique_ptr<xkb_compose_state, ComposeStateDeleter> state(
      xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS));
  if (!state) return false;
  xkb_compose_state_feed(state.get(), dead);
  xkb_compose_state_feed(state.get(), base);
  // Any other status means that the two keysyms are not a whole sequence: the table has none that
  // starts so, or it still waits for another key.
  if (xkb_compose_state_get_status(state.get()) != XKB_COMPOSE_COMPOSED) return false;
  char text[16] = {};
  xkb_compose_state_get_utf8(state.get(), text, sizeof text);
  // The whole text is compared, so a sequence that yields a different character, or several, does
  // not count.
  return QString::fromUtf8(text).toUcs4() == QList<uint>{static_cast<uint>(expected)};
}

}  // namespace

std::string session_compose_locale() {
  // In the order of precedence of the C library: the first variable that is not empty decides.
  // With LC_ALL empty and LC_CTYPE set, LANG is not looked at.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    // A locale the system lacks is C, for the clients as for this process.
    locale_t locale = ::newlocale(LC_CTYPE_MASK, value, static_cast<locale_t>(0));
    // The search ends here too: a later variable with a valid locale does not replace an unknown
    // one.
    if (!locale) return "C";
    ::freelocale(locale);
    return value;
  }
  return "C";
}

namespace {

struct StateDeleter {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

// The context stays beside the keymap because `plain_table` needs it again, to load the compose
// table.
struct CompiledKeymap {
  std::unique_ptr<xkb_context, ContextDeleter> context;
  std::unique_ptr<xkb_keymap, XkbKeymapDeleter> keymap;
};

Result<CompiledKeymap> compile(std::string_view keymap_text) {
  // A compositor's keymap ends with a null character that its size counts. The parser is given
  // only the text before the first one; a text without any is taken whole.
  const auto end = keymap_text.find('\0');
  if (end != std::string_view::npos) keymap_text = keymap_text.substr(0, end);
  CompiledKeymap compiled;
  // The keymap text is complete in itself: with these flags neither the system's XKB directories
  // nor environment variables can change what it compiles to.
  compiled.context.reset(xkb_context_new(static_cast<xkb_context_flags>(
      XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
  if (!compiled.context) return fail("xkbcommon has no context");
  compiled.keymap.reset(xkb_keymap_new_from_buffer(compiled.context.get(), keymap_text.data(),
                                                   keymap_text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                   XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!compiled.keymap) return fail("the keymap could not be read");
  return compiled;
}

// The characters `compiled` types, as `typeable_characters` says.
KeysymsByCharacter plain_table(const CompiledKeymap& compiled, const std::string& compose_locale) {
  const auto& context = compiled.context;
  const auto& keymap = compiled.keymap;
  KeysymsByCharacter table;
  std::vector<const DeadKey*> dead_keys;
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap.get());
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap.get()); key <= last; ++key) {
    // Keys without a layout have no keysyms to read. For the others only layout 0, the first
    // group, is used.
    if (xkb_keymap_num_layouts_for_key(keymap.get(), key) == 0) continue;
    const xkb_level_index_t levels =
        std::min(xkb_keymap_num_levels_for_key(keymap.get(), key, 0), kReachableLevels);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      // A level of several keysyms is no one key press of a keysym.
      if (xkb_keymap_key_get_syms_by_level(keymap.get(), key, 0, level, &syms) != 1) continue;
      for (const DeadKey& dead : kDeadKeys) {
        // Several keys may carry the same dead key; each is listed once, or the joining below
        // would repeat its work. The pointers stay valid because they point into the constant
        // array.
        if (syms[0] == dead.keysym &&
            std::find(dead_keys.begin(), dead_keys.end(), &dead) == dead_keys.end()) {
          dead_keys.push_back(&dead);
        }
      }
      const char32_t cp = xkb_keysym_to_utf32(syms[0]);
      if (cp == 0 || !typeable(cp)) continue;
      // Several keysyms can stand for one character: KP_1 and 1 both give "1". The keysym
      // xkbcommon itself picks for the character (1 here) replaces whatever was found before; any
      // other is kept only if the character has no entry yet. So the result does not depend on
      // whether the keypad comes first.
      if (syms[0] == xkb_utf32_to_keysym(cp)) {
        table[cp] = {syms[0]};
      } else {
        table.emplace(cp, KeySequence{syms[0]});
      }
    }
  }
  // Without dead keys there is nothing to join, and the compose table need not be loaded.
  if (dead_keys.empty()) return table;

  // A locale without a compose table of its own is not worth a line in the log.
  xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
  std::unique_ptr<xkb_compose_table, ComposeTableDeleter> compose(xkb_compose_table_new_from_locale(
      context.get(), compose_locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS));
  // Kept apart until the loop ends: adding to `table` would disturb the iteration, and joined
  // characters would become bases themselves. Since only `keys[0]` is used for a base, such a
  // sequence would lose its letter.
  KeysymsByCharacter joined;
  for (const auto& [base, keys] : table) {
    for (const DeadKey* dead : dead_keys) {
      const char32_t cp = composed(base, dead->mark);
      // A character with a key of its own keeps that single press, which needs no joining by the
      // client.
      if (cp == 0 || table.count(cp) != 0) continue;
      // The client's compose table has the last word where one could be loaded; without it the
      // Unicode composition alone decides. For "a" and the acute accent the entry for á becomes
      // dead_acute, then a.
      if (compose && !composes(compose.get(), dead->keysym, keys[0], cp)) continue;
      joined.emplace(cp, KeySequence{dead->keysym, keys[0]});
    }
  }
  // No character is in both tables, as the loop skipped those `table` already had, so the merge
  // moves every entry.
  table.merge(joined);
  return table;
}

// What `table` (the characters `keymap` types) becomes while Caps Lock is locked, as
// `typeable_characters_caps_locked` says.
Result<KeysymsByCharacter> locked_table(xkb_keymap* keymap, const KeysymsByCharacter& table) {
  // Works backwards from what the client receives. On a usual letter key, sending h under the lock
  // arrives as H, and H arrives as h, which gives `sent_for[H] = h` and `sent_for[h] = H`. To type
  // "h" the table then says H. A digit the lock does not touch maps to itself.
  const xkb_mod_index_t lock = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CAPS);
  if (lock == XKB_MOD_INVALID) return table;  // no Caps Lock to lock
  const xkb_mod_mask_t lock_mask = xkb_mod_mask_t{1} << lock;
  std::unique_ptr<xkb_state, StateDeleter> state(xkb_state_new(keymap));
  if (!state) return fail("xkbcommon has no keyboard state");

  // The desktop presses, for a keysym, the first key that has it at one of the reachable
  // levels, with the modifiers of that level; the lock joins them. What the client then
  // receives, for each keysym the desktop is given: `sent_for[received]`.
  std::unordered_map<xkb_keysym_t, xkb_keysym_t> sent_for;
  std::unordered_set<xkb_keysym_t> seen;
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= last; ++key) {
    if (xkb_keymap_num_layouts_for_key(keymap, key) == 0) continue;
    const xkb_level_index_t levels =
        std::min(xkb_keymap_num_levels_for_key(keymap, key, 0), kReachableLevels);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms) != 1) continue;
      const xkb_keysym_t sent = syms[0];
      // Marked as seen before the checks below, so a keysym whose first key fails them is not
      // looked for on a later key, which the desktop would not press.
      if (!seen.insert(sent).second) continue;  // the desktop picks an earlier key
      // The modifiers that select this level without the lock: Shift, AltGr, none.
      xkb_mod_mask_t masks[16] = {};
      const std::size_t count =
          xkb_keymap_key_get_mods_for_level(keymap, key, 0, level, masks, std::size(masks));
      // A level can have several modifier combinations. One without the lock is needed because the
      // lock is added separately below; a level reachable only through the lock is skipped.
      const xkb_mod_mask_t* mods = std::find_if(
          masks, masks + count, [lock_mask](xkb_mod_mask_t m) { return (m & lock_mask) == 0; });
      if (mods == masks + count) continue;
      // Sets the whole state anew: the level's modifiers as pressed, none latched, Caps Lock
      // locked, first layout. Nothing of the previous key's state remains.
      xkb_state_update_mask(state.get(), *mods, 0, lock_mask, 0, 0, 0);
      const xkb_keysym_t received = xkb_state_key_get_one_sym(state.get(), key);
      if (received == XKB_KEY_NoSymbol) continue;
      // A key the lock leaves alone types its own keysym: keep that one.
      if (received == sent) {
        sent_for[received] = sent;
      } else {
        sent_for.emplace(received, sent);
      }
    }
  }

  KeysymsByCharacter locked;
  // Each keysym of a sequence is translated by itself: dead_acute and a, for á, become dead_acute
  // and A where the lock changes only the letter. If one keysym cannot be produced under the lock,
  // the sequence stays short and the character is left out, since half of it would type something
  // else.
  for (const auto& [cp, keys] : table) {
    KeySequence sent;
    for (const xkb_keysym_t key : keys) {
      const auto found = sent_for.find(key);
      if (found == sent_for.end()) break;
      sent.push_back(found->second);
    }
    if (sent.size() == keys.size()) locked.emplace(cp, std::move(sent));
  }
  return locked;
}

// Both tables of one keymap, compiled once and with one compose table.
struct TypeableTables {
  KeysymsByCharacter plain;
  KeysymsByCharacter locked;
};

Result<TypeableTables> typeable_tables(std::string_view keymap_text,
                                       const std::string& compose_locale) {
  auto compiled = compile(keymap_text);
  if (!compiled) return fail(compiled.error());
  TypeableTables tables;
  // The locked table is derived from the plain one, so its characters are a subset of the plain
  // table's.
  tables.plain = plain_table(*compiled, compose_locale);
  auto locked = locked_table(compiled->keymap.get(), tables.plain);
  if (!locked) return fail(locked.error());
  tables.locked = std::move(*locked);
  return tables;
}

}  // namespace

Result<KeysymsByCharacter> typeable_characters(std::string_view keymap_text,
                                               const std::string& compose_locale) {
  auto compiled = compile(keymap_text);
  if (!compiled) return fail(compiled.error());
  return plain_table(*compiled, compose_locale);
}

Result<KeysymsByCharacter> typeable_characters_caps_locked(std::string_view keymap_text,
                                                           const std::string& compose_locale) {
  // Needs the plain table as a starting point, so both are built and only the locked one is
  // returned.
  auto tables = typeable_tables(keymap_text, compose_locale);
  if (!tables) return fail(tables.error());
  return std::move(tables->locked);
}

namespace {

struct KeystateDeleter {
  void operator()(org_kde_kwin_keystate* k) const {
    // The destroy request exists only from that version on. Sent to an older object it would be a
    // protocol error, which ends the connection, so there only the client's side is freed.
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(k)) >=
        ORG_KDE_KWIN_KEYSTATE_DESTROY_SINCE_VERSION) {
      org_kde_kwin_keystate_destroy(k);
    } else {
      wl_proxy_destroy(reinterpret_cast<wl_proxy*>(k));
    }
  }
};

// The listener thread is the only one to touch the connection once it runs; callers on other
// threads reach just the two tables and the lock state, under `mutex_`.
class WaylandKeymap final : public CompositorKeymap {
 public:
  ~WaylandKeymap() override {
    // The write makes the listener's `poll` return. The join must come before the resets below,
    // because the thread uses the display and the proxies until it ends. When `open` failed early
    // there is no thread to stop.
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop_.get(), &one, sizeof one);
      thread_.join();
    }
    // The proxies before the display they belong to.
    keystate_.reset();
    keyboard_.reset();
    seat_.reset();
    registry_.reset();
    display_.reset();
  }

  std::shared_ptr<const KeysymsByCharacter> current() const override {
    // The caller gets a share of the table, so it can go on using it after a new keymap has
    // replaced it here. An unknown lock state counts as unlocked, and the result is null until a
    // first keymap has been read.
    std::lock_guard lock(mutex_);
    return caps_locked_.value_or(false) ? current_locked_ : current_;
  }

  std::optional<bool> caps_lock_locked() const override {
    std::lock_guard lock(mutex_);
    return caps_locked_;
  }

  static Result<std::unique_ptr<CompositorKeymap>> open() {
    // The constructor is private, out of reach of `make_unique`. The listeners keep this address
    // as their data, so the object must stay where it is.
    auto self = std::unique_ptr<WaylandKeymap>(new WaylandKeymap);
    self->display_.reset(wl_display_connect(nullptr));
    if (!self->display_) return fail("no Wayland compositor to connect to");
    self->registry_.reset(wl_display_get_registry(self->display_.get()));
    if (!self->registry_) return fail("the Wayland compositor did not answer");
    wl_registry_add_listener(self->registry_.get(), &kRegistryListener, self.get());
    // The globals; the seat's capabilities (and so its keyboard) and the key states; the
    // keyboard's keymap.
    for (int i = 0; i < 3; ++i) {
      if (wl_display_roundtrip(self->display_.get()) < 0) {
        return fail("the Wayland compositor did not answer");
      }
      if (i == 0 && !self->seat_) return fail("the Wayland compositor has no seat");
    }
    // Made before the thread, which polls it from its first round. Starting the thread comes last,
    // so the round trips above and the listener never dispatch events at the same time.
    self->stop_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!self->stop_) return fail("eventfd failed");
    self->thread_ = std::thread([raw = self.get()] { raw->listen(); });
    return std::unique_ptr<CompositorKeymap>(std::move(self));
  }

 private:
  WaylandKeymap() = default;

  // Until the destructor says stop or the connection breaks: new keymaps as they come.
  void listen() {
    wl_display* display = display_.get();
    for (;;) {
      // Fails while events already read wait in the queue; they are dispatched first, or `poll`
      // could sleep with them unhandled. Each success must be followed by exactly one read or
      // cancel, which is why every path below has one.
      while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) return;
      }
      (void)wl_display_flush(display);
      // Requests the handlers made, such as the one for a keyboard, have been flushed by now;
      // still buffered, their answers could not come while this waits without a time limit.
      pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      // A signal is no reason to stop: `revents` is then zero for both, so the code below cancels
      // the read and starts another round.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        wl_display_cancel_read(display);
        return;
      }
      if (fds[1].revents != 0) {
        wl_display_cancel_read(display);
        return;
      }
      // Data is read even if the connection was closed at the same time, so that the last events
      // still arrive. A hangup without data ends the thread, and the last tables stay available.
      if (fds[0].revents & POLLIN) {
        if (wl_display_read_events(display) < 0) return;
      } else {
        wl_display_cancel_read(display);
        if (fds[0].revents & (POLLERR | POLLHUP)) return;
      }
      if (wl_display_dispatch_pending(display) < 0) return;
    }
  }

  static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t version) {
    auto* self = static_cast<WaylandKeymap*>(data);
    // The version bound is the lower of the compositor's and 4: asking for more than it offers
    // would be a protocol error. The first key state object is kept and others are ignored.
    if (std::strcmp(interface, org_kde_kwin_keystate_interface.name) == 0 && !self->keystate_) {
      self->keystate_.reset(static_cast<org_kde_kwin_keystate*>(wl_registry_bind(
          registry, name, &org_kde_kwin_keystate_interface, std::min(version, 4u))));
      org_kde_kwin_keystate_add_listener(self->keystate_.get(), &kKeystateListener, self);
      // Asks for the states as they are now; otherwise a Caps Lock locked before the start could
      // stay unknown.
      org_kde_kwin_keystate_fetchStates(self->keystate_.get());
      return;
    }
    // Only the first seat is used, so on a desktop with several the keymap is that seat's.
    if (std::strcmp(interface, wl_seat_interface.name) != 0 || self->seat_) return;
    self->seat_.reset(static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u))));
    wl_seat_add_listener(self->seat_.get(), &kSeatListener, self);
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}

  static void on_capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto* self = static_cast<WaylandKeymap*>(data);
    const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    // Capabilities may be announced again, for example when a mouse is plugged in; a keyboard
    // already held is not requested twice.
    if (keyboard && !self->keyboard_) {
      self->keyboard_.reset(wl_seat_get_keyboard(seat));
      wl_keyboard_add_listener(self->keyboard_.get(), &kKeyboardListener, self);
    } else if (!keyboard && self->keyboard_) {
      // The last keymap stays what the desktop types with.
      self->keyboard_.reset();
    }
  }
  static void on_name(void*, wl_seat*, const char*) {}

  static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd,
                        std::uint32_t size) {
    // The descriptor belongs to the receiver of the event. Taking it over before any check closes
    // it on every return, also for a format that is not read.
    UniqueFd file(fd);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) return;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (mapped == MAP_FAILED) return;
    auto* self = static_cast<WaylandKeymap*>(data);
    const std::string_view text(static_cast<const char*>(mapped), size);
    // The tables hold copies, so the mapping can go right after. Compiling happens before the
    // mutex is taken, so `current` does not wait for it.
    auto tables = typeable_tables(text, self->compose_locale_);
    ::munmap(mapped, size);
    // An unreadable keymap leaves the previous tables in use.
    if (!tables) return;
    auto shared = std::make_shared<const KeysymsByCharacter>(std::move(tables->plain));
    auto shared_locked = std::make_shared<const KeysymsByCharacter>(std::move(tables->locked));
    std::lock_guard lock(self->mutex_);
    self->current_ = std::move(shared);
    self->current_locked_ = std::move(shared_locked);
  }
  static void on_key_state(void* data, org_kde_kwin_keystate*, std::uint32_t key,
                           std::uint32_t state) {
    // The protocol reports other keys as well, and their states must not overwrite that of Caps
    // Lock.
    if (key != ORG_KDE_KWIN_KEYSTATE_KEY_CAPSLOCK) return;
    auto* self = static_cast<WaylandKeymap*>(data);
    std::lock_guard lock(self->mutex_);
    // A latched lock ends with the next key: only a locked one lasts through a text.
    self->caps_locked_ = state == ORG_KDE_KWIN_KEYSTATE_STATE_LOCKED;
  }
  // Empty but needed: libwayland aborts the program when an event arrives for a null handler.
  static void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
  static void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
  static void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t) {}
  static void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t, std::uint32_t) {}
  static void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

  // libwayland keeps a pointer to each listener instead of a copy, so they are static and outlive
  // the proxies.
  static constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};
  static constexpr wl_seat_listener kSeatListener = {on_capabilities, on_name};
  static constexpr wl_keyboard_listener kKeyboardListener = {
      on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat_info};
  static constexpr org_kde_kwin_keystate_listener kKeystateListener = {on_key_state};

  // Read once, when the object is made, so all keymaps of a run are matched against the same
  // compose locale.
  const std::string compose_locale_ = session_compose_locale();
  WaylandDisplay display_;
  WaylandRegistry registry_;
  WaylandSeat seat_;
  WaylandKeyboard keyboard_;
  std::unique_ptr<org_kde_kwin_keystate, KeystateDeleter> keystate_;
  UniqueFd stop_;
  std::thread thread_;
  mutable std::mutex mutex_;
  // Null until a keymap arrives; afterwards both tables are replaced together, under the mutex,
  // and come from the same keymap.
  std::shared_ptr<const KeysymsByCharacter> current_;
  std::shared_ptr<const KeysymsByCharacter> current_locked_;
  std::optional<bool> caps_locked_;  // none: the compositor does not tell
};

}  // namespace

Result<std::unique_ptr<CompositorKeymap>> CompositorKeymap::connect() {
  return WaylandKeymap::open();
}

}  // namespace mirvo::linux_backend
