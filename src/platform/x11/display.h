#pragma once
// One X display connection per user: Xlib connections are not shared between threads here.
#include <memory>

// Xlib's own headers define Status as a macro, which clashes with mirvo::Status: source
// files include every X header first and then undefine it. Here the type is declared only.
typedef struct _XDisplay Display;

namespace mirvo::linux_backend {

struct DisplayCloser {
  void operator()(Display* d) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The display of $DISPLAY, or null.
DisplayPtr open_display();

// The code of the last X protocol error on `display` since the previous call, or 0.
int take_last_x_error(Display* display);

// May post synthetic key events (stands in for the Accessibility permission).
bool has_xtest(Display* display);
// May read global key events (stands in for Input Monitoring). Sets the extension's
// major opcode when present.
bool has_xinput2(Display* display, int* opcode = nullptr);

}  // namespace mirvo::linux_backend
