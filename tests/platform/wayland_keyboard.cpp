/*
 * Acts as a Wayland client that owns one virtual keyboard and sends key and modifier events
 * through it. open() binds the compositor's globals, compiles a keymap from the layouts and hands
 * it over before a key can be sent. Beside the connection, the shared state holds a local xkb
 * state: lock() and set_key() update it along with what they send, while tap() leaves it alone.
 * The sending methods end in a roundtrip, so true means the compositor has processed the requests
 * and false that the connection failed.
 */
#include "wayland_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace mirvo::testing {

struct UserKeyboard::State {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  std::uint32_t caps_mask = 0;
  std::uint32_t time = 1;
  xkb_state* xkb = nullptr;  // the modifiers held keys make, as a real keyboard tracks them

  // open() can give up at several points, so each pointer may still be null. The display goes last
  // because the other Wayland objects live on its connection.
  ~State() {
    if (xkb) xkb_state_unref(xkb);
    if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
    if (manager) zwp_virtual_keyboard_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }
};

namespace {

// Runs during the first roundtrip in open(), once per global announced. Only the first seat is
// bound; later ones are passed over.
void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
  auto* s = static_cast<UserKeyboard::State*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !s->seat) {
    s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    s->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}
// Does nothing but has to exist: libwayland aborts when an event arrives for a null listener
// entry.
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kListener = {on_global, on_global_remove};

}  // namespace

UserKeyboard::UserKeyboard(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The move and the destructor are defined here because unique_ptr needs the complete State to
// delete it.
UserKeyboard::UserKeyboard(UserKeyboard&&) noexcept = default;
UserKeyboard::~UserKeyboard() = default;

std::optional<UserKeyboard> UserKeyboard::open(const std::string& layouts) {
  auto s = std::make_unique<State>();
  s->display = wl_display_connect(nullptr);
  if (!s->display) return std::nullopt;
  s->registry = wl_display_get_registry(s->display);
  // The listener keeps the State's heap address, which stays the same when the unique_ptr is moved
  // into the returned object.
  wl_registry_add_listener(s->registry, &kListener, s.get());
  if (wl_display_roundtrip(s->display) < 0 || !s->seat || !s->manager) return std::nullopt;

  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) return std::nullopt;
  const xkb_rule_names names{"evdev", "pc105", layouts.c_str(), "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  // The keymap holds its own reference to the context, as the xkb state later does to the keymap.
  xkb_context_unref(context);
  if (!keymap) return std::nullopt;
  // Turns the modifier's index into a bit: index 1 gives the mask 2.
  s->caps_mask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CAPS);
  s->xkb = xkb_state_new(keymap);
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  xkb_keymap_unref(keymap);
  if (!text || !s->xkb) return std::nullopt;
  // Counts the terminating NUL, so a client that maps the file can read it as a string.
  const std::size_t size = std::strlen(text) + 1;
  const int fd = ::memfd_create("user-keymap", MFD_CLOEXEC);
  const bool written = fd >= 0 && ::write(fd, text, size) == static_cast<ssize_t>(size);
  std::free(text);
  if (!written) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  s->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(s->manager, s->seat);
  // Has to precede the first key event, as the protocol refuses keys without a keymap. libwayland
  // duplicates the descriptor when it queues the request, so ours can be closed straight after.
  zwp_virtual_keyboard_v1_keymap(s->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<std::uint32_t>(size));
  ::close(fd);
  if (wl_display_roundtrip(s->display) < 0) return std::nullopt;
  return UserKeyboard(std::move(s));
}

bool UserKeyboard::lock(bool caps, std::uint32_t group) {
  // Replaces the whole local state, so modifiers held through set_key() are dropped here as well
  // as in the message below. With "br,us", lock(true, 1) locks Caps Lock and makes "us" active.
  xkb_state_update_mask(state_->xkb, 0, 0, caps ? state_->caps_mask : 0, 0, 0, group);
  zwp_virtual_keyboard_v1_modifiers(state_->keyboard, 0, 0, caps ? state_->caps_mask : 0, group);
  return wl_display_roundtrip(state_->display) >= 0;
}

bool UserKeyboard::tap(std::uint32_t input_code) {
  // A counter, not a clock; press and release share one value.
  const std::uint32_t time = ++state_->time;
  zwp_virtual_keyboard_v1_key(state_->keyboard, time, input_code, WL_KEYBOARD_KEY_STATE_PRESSED);
  zwp_virtual_keyboard_v1_key(state_->keyboard, time, input_code, WL_KEYBOARD_KEY_STATE_RELEASED);
  return wl_display_roundtrip(state_->display) >= 0;
}

// xkb keycodes are Linux input codes plus 8: Left Shift is 42 on the wire and 50 for the local
// state.
bool UserKeyboard::set_key(std::uint32_t input_code, bool pressed) {
  // A virtual keyboard's key events change no modifiers: like a real keyboard's driver, the
  // client tells the compositor which ones its keys hold down.
  const auto changed =
      xkb_state_update_key(state_->xkb, input_code + 8, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
  // A release goes out before the modifier change and a press after it, so pressing Shift sends
  // modifiers then key, and letting go sends key then modifiers.
  if (!pressed) {
    zwp_virtual_keyboard_v1_key(state_->keyboard, ++state_->time, input_code,
                                WL_KEYBOARD_KEY_STATE_RELEASED);
  }
  // A plain letter changes no modifier, so only its key event is sent.
  if (changed & XKB_STATE_MODS_EFFECTIVE) {
    zwp_virtual_keyboard_v1_modifiers(
        state_->keyboard, xkb_state_serialize_mods(state_->xkb, XKB_STATE_MODS_DEPRESSED),
        xkb_state_serialize_mods(state_->xkb, XKB_STATE_MODS_LATCHED),
        xkb_state_serialize_mods(state_->xkb, XKB_STATE_MODS_LOCKED),
        xkb_state_serialize_layout(state_->xkb, XKB_STATE_LAYOUT_EFFECTIVE));
  }
  if (pressed) {
    zwp_virtual_keyboard_v1_key(state_->keyboard, ++state_->time, input_code,
                                WL_KEYBOARD_KEY_STATE_PRESSED);
  }
  return wl_display_roundtrip(state_->display) >= 0;
}

}  // namespace mirvo::testing
