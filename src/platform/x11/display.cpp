#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#undef Status

#include <mutex>
#include <unordered_map>

#include "display.h"

namespace mirvo::linux_backend {

namespace {

std::mutex g_errors_mutex;
std::unordered_map<Display*, int> g_last_errors;  // per connection

int record_error(Display* display, XErrorEvent* error) {
  std::lock_guard lock(g_errors_mutex);
  g_last_errors[display] = error->error_code;
  return 0;
}

}  // namespace

void DisplayCloser::operator()(Display* d) const {
  XCloseDisplay(d);
  std::lock_guard lock(g_errors_mutex);
  g_last_errors.erase(d);
}

DisplayPtr open_display() {
  // Xlib's default handler ends the process on any protocol error; a failed keymap change
  // must not take the application down.
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(record_error); });
  return DisplayPtr(XOpenDisplay(nullptr));
}

int take_last_x_error(Display* display) {
  std::lock_guard lock(g_errors_mutex);
  const auto it = g_last_errors.find(display);
  if (it == g_last_errors.end()) return 0;
  const int code = it->second;
  g_last_errors.erase(it);
  return code;
}

bool has_xtest(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return display != nullptr &&
         XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
}

bool has_xinput2(Display* display, int* opcode) {
  if (display == nullptr) return false;
  int op = 0, event_base = 0, error_base = 0;
  if (!XQueryExtension(display, "XInputExtension", &op, &event_base, &error_base)) return false;
  // 2.2: raw events reach the root window whatever grabs other clients hold.
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success) return false;
  if (opcode != nullptr) *opcode = op;
  return true;
}

}  // namespace mirvo::linux_backend
