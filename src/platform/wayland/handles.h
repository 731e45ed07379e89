#pragma once
// Owners of the Wayland client objects the back ends hold: the connection, its registry, a
// seat and its keyboard (these two released where their version allows, else destroyed).
#include <wayland-client.h>

#include <memory>

namespace mirvo::linux_backend {

struct WaylandDisplayDeleter {
  void operator()(wl_display* d) const { wl_display_disconnect(d); }
};
struct WaylandRegistryDeleter {
  void operator()(wl_registry* r) const { wl_registry_destroy(r); }
};
struct WaylandSeatDeleter {
  void operator()(wl_seat* s) const {
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(s)) >= WL_SEAT_RELEASE_SINCE_VERSION) {
      wl_seat_release(s);
    } else {
      wl_seat_destroy(s);
    }
  }
};
struct WaylandKeyboardDeleter {
  void operator()(wl_keyboard* k) const {
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(k)) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
      wl_keyboard_release(k);
    } else {
      wl_keyboard_destroy(k);
    }
  }
};

using WaylandDisplay = std::unique_ptr<wl_display, WaylandDisplayDeleter>;
using WaylandRegistry = std::unique_ptr<wl_registry, WaylandRegistryDeleter>;
using WaylandSeat = std::unique_ptr<wl_seat, WaylandSeatDeleter>;
using WaylandKeyboard = std::unique_ptr<wl_keyboard, WaylandKeyboardDeleter>;

}  // namespace mirvo::linux_backend
