/*
 * Puts a window on all desktops and above others by talking to the X server through Qt's own
 * connection. The first entry point writes properties directly, for a window not yet mapped; the
 * second sends the root window requests for one that is. Both return without effect when there is
 * no X11 connection.
 */
#include "ewmh.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mirvo::ui {

namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr std::uint32_t kStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;

// Null without an application object or on another platform, such as native Wayland.
xcb_connection_t* connection() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// Waits for the server's reply on each call. The reply is allocated with malloc, hence free as its
// deleter; a failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Takes the first screen of the connection.
xcb_window_t root_of(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  return it.rem ? it.data->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

void send_to_root(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type,
                  const std::uint32_t (&data)[5]) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  for (int i = 0; i < 5; ++i) event.data.data32[i] = data[i];
  // The event names the target window but goes to the root, where the window manager listens;
  // these two masks select it as the receiver.
  xcb_send_event(c, 0, root_of(c),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

}  // namespace

void set_sticky_above_before_map(QWidget* window) {
  xcb_connection_t* c = connection();
  if (!c) return;
  // winId() creates the native window if there is none yet, so there is something to set
  // properties on before showing.
  const auto id = static_cast<xcb_window_t>(window->winId());
  const std::vector<xcb_atom_t> states = {
      atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_ABOVE"),
      atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
  // Replaces the whole list, so states set earlier on the window are lost.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(states.size()), states.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                      32, 1, &kAllDesktops);
  xcb_flush(c);
}

void request_sticky_above(QWidget* window) {
  xcb_connection_t* c = connection();
  if (!c) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t wm_state = atom(c, "_NET_WM_STATE");
  // One message can carry at most two states, so the four are sent in two pairs.
  send_to_root(c, id, wm_state,
               {kStateAdd, atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_ABOVE"),
                kSourceApplication, 0});
  send_to_root(c, id, wm_state,
               {kStateAdd, atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                atom(c, "_NET_WM_STATE_SKIP_PAGER"), kSourceApplication, 0});
  send_to_root(c, id, atom(c, "_NET_WM_DESKTOP"), {kAllDesktops, kSourceApplication, 0, 0, 0});
  // The requests are buffered; flushing sends them now.
  xcb_flush(c);
}

}  // namespace mirvo::ui
