#include "virtual_keyboard_typer.h"

#include <sys/mman.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "base/fd.h"
#include "base/io.h"
#include "keymap.h"
#include "platform/wayland/handles.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace mirvo::linux_backend {

namespace {

constexpr const char* kNoAccessibility = "Accessibility permission is required to type text";
constexpr const char* kEventFailed = "CGEventCreateKeyboardEvent returned null";

struct ManagerDeleter {
  void operator()(zwp_virtual_keyboard_manager_v1* m) const {
    zwp_virtual_keyboard_manager_v1_destroy(m);
  }
};
struct KeyboardDeleter {
  void operator()(zwp_virtual_keyboard_v1* k) const { zwp_virtual_keyboard_v1_destroy(k); }
};

// One connection with its virtual keyboard. Members go in reverse order: the keyboard and the
// globals before the display.
struct Connection {
  WaylandDisplay display;
  WaylandRegistry registry;
  WaylandSeat seat;
  std::unique_ptr<zwp_virtual_keyboard_manager_v1, ManagerDeleter> manager;
  std::unique_ptr<zwp_virtual_keyboard_v1, KeyboardDeleter> keyboard;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t /*version*/) {
  auto* c = static_cast<Connection*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !c->seat) {
    c->seat.reset(static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
             !c->manager) {
    c->manager.reset(static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1)));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

Result<std::unique_ptr<Connection>> connect() {
  auto c = std::make_unique<Connection>();
  c->display.reset(wl_display_connect(nullptr));
  if (!c->display) return fail("no Wayland compositor to connect to");
  c->registry.reset(wl_display_get_registry(c->display.get()));
  if (!c->registry) return fail("the Wayland compositor did not answer");
  wl_registry_add_listener(c->registry.get(), &kRegistryListener, c.get());
  if (wl_display_roundtrip(c->display.get()) < 0) {
    return fail("the Wayland compositor did not answer");
  }
  if (!c->manager) return fail("the Wayland compositor offers no virtual keyboard");
  if (!c->seat) return fail("the Wayland compositor has no seat");
  c->keyboard.reset(
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c->manager.get(), c->seat.get()));
  // A compositor that lets only some clients have one says so with a protocol error.
  if (!c->keyboard || wl_display_roundtrip(c->display.get()) < 0) {
    return fail("the Wayland compositor refused a virtual keyboard");
  }
  return c;
}

// The keymap text in a memory file the compositor maps.
Result<UniqueFd> keymap_file(const std::string& keymap) {
  UniqueFd fd(::memfd_create("mirvo-keymap", MFD_CLOEXEC));
  if (!fd) return fail("memfd_create failed");
  // The size sent includes the terminating NUL byte.
  if (!write_all(fd.get(), keymap.c_str(), keymap.size() + 1)) {
    return fail("writing the keymap failed");
  }
  return fd;
}

std::uint32_t now_ms() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Types each piece with a keymap of its own: upload the keymap, clear the keyboard's
// modifiers and group (this keyboard's; the user's keyboards keep theirs; clients apply a
// locked Caps Lock even to keys of one level), wait until the compositor has the keymap, press
// and release the piece's keys, then wait until the compositor has taken them all before the
// pause.
class VirtualKeyboardTyper final : public TextInserter {
 public:
  VirtualKeyboardTyper(std::unique_ptr<Connection> connection, VirtualKeyboardTimings timings)
      : connection_(std::move(connection)), timings_(timings) {}

  Status insert_text(const std::string& text) override {
    typed_bytes_ = 0;
    if (text.empty()) return {};
    // A compositor that went away (or a connection broken by an error) is connected anew.
    if (!connection_ || wl_display_get_error(connection_->display.get()) != 0) {
      connection_.reset();
      auto fresh = connect();
      if (!fresh) return fail(kNoAccessibility);
      connection_ = std::move(*fresh);
    }
    std::size_t done = 0;
    for (const PieceKeys& piece : keys_for_text(text)) {
      if (!piece.keys.empty() && !type_piece(piece)) {
        connection_.reset();
        return fail(kEventFailed);
      }
      done += piece.text_bytes;
      typed_bytes_ = done;
      std::this_thread::sleep_for(timings_.piece_pause);
    }
    return {};
  }

  std::size_t typed_before_failure() const override { return typed_bytes_; }

 private:
  bool type_piece(const PieceKeys& piece) {
    auto file = keymap_file(piece.keymap);
    if (!file) return false;
    zwp_virtual_keyboard_v1* keyboard = connection_->keyboard.get();
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file->get(),
                                   static_cast<std::uint32_t>(piece.keymap.size() + 1));
    zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
    // The compositor has the keymap before the first key of the piece.
    if (wl_display_roundtrip(connection_->display.get()) < 0) return false;
    for (const std::uint32_t key : piece.keys) {
      const std::uint32_t time = now_ms();
      zwp_virtual_keyboard_v1_key(keyboard, time, key, WL_KEYBOARD_KEY_STATE_PRESSED);
      zwp_virtual_keyboard_v1_key(keyboard, time, key, WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    return wl_display_roundtrip(connection_->display.get()) >= 0;
  }

  std::unique_ptr<Connection> connection_;
  VirtualKeyboardTimings timings_;
  std::size_t typed_bytes_ = 0;  // of the last insert_text, in whole pieces
};

}  // namespace

Result<std::unique_ptr<TextInserter>> make_virtual_keyboard_typer(VirtualKeyboardTimings timings) {
  auto connection = connect();
  if (!connection) return fail(connection.error());
  return std::unique_ptr<TextInserter>(
      std::make_unique<VirtualKeyboardTyper>(std::move(*connection), timings));
}

}  // namespace mirvo::linux_backend
