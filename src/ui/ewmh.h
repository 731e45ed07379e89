#pragma once
// Window manager hints the toolkit does not set: a window on every workspace (sticky) and
// above the others, through the Extended Window Manager Hints on X11.
class QWidget;

namespace mirvo::ui {

// Before the window is shown: _NET_WM_STATE (sticky, above, no taskbar or pager entry) and
// _NET_WM_DESKTOP = all desktops, read by the window manager when it maps the window.
void set_sticky_above_before_map(QWidget* window);
// After it is shown: the same states asked of the window manager by client message, as a
// mapped window must. Does nothing off X11.
void request_sticky_above(QWidget* window);

}  // namespace mirvo::ui
