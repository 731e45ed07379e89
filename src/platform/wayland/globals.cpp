/*
 * Takes one reading of what a compositor announces: it connects, a registry listener gathers the
 * interface names during a single roundtrip, and the connection closes on return. The list keeps
 * the order of announcement and any duplicates. The keyboard check works on such a list alone, so
 * it needs no connection.
 */
#include "globals.h"

#include <wayland-client.h>

#include <algorithm>
#include <memory>

#include "platform/wayland/handles.h"

namespace mirvo::linux_backend {

namespace {

void on_global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

Result<std::vector<std::string>> compositor_globals() {
  WaylandDisplay display(wl_display_connect(nullptr));
  if (!display) return fail("no Wayland compositor to connect to");
  std::vector<std::string> globals;
  {
    // The registry goes before the display it belongs to.
    WaylandRegistry registry(wl_display_get_registry(display.get()));
    if (!registry) return fail("the Wayland compositor did not answer");
    wl_registry_add_listener(registry.get(), &kRegistryListener, &globals);
    // The announcements are dispatched inside this roundtrip, so the listener must be attached
    // before it; on_global appends through the pointer to `globals`.
    if (wl_display_roundtrip(display.get()) < 0) {
      return fail("the Wayland compositor did not answer");
    }
  }
  return globals;
}

bool offers_virtual_keyboard(const std::vector<std::string>& globals) {
  const auto has = [&globals](const char* name) {
    return std::find(globals.begin(), globals.end(), name) != globals.end();
  };
  return has("zwp_virtual_keyboard_manager_v1") && has("wl_seat");
}

}  // namespace mirvo::linux_backend
