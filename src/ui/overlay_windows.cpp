#include "overlay_windows.h"

#include <xcb/xcb.h>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <string>

#include "ewmh.h"

#include "core/view/overlay_model.h"
#include "platform/session.h"

namespace mirvo::ui {

QScreen* screen_at(QPoint pointer) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  std::vector<view::IntRect> bounds;
  for (QScreen* s : screens) {
    const QRect g = s->geometry();
    bounds.push_back({g.x(), g.y(), g.width(), g.height()});
  }
  const auto index = view::display_index_at(
      {static_cast<float>(pointer.x()), static_cast<float>(pointer.y())}, bounds);
  return index ? screens[static_cast<qsizetype>(*index)] : nullptr;
}

QRect overlay_geometry(QPoint pointer) {
  QScreen* screen = screen_at(pointer);
  if (!screen) screen = QGuiApplication::primaryScreen();
  view::IntRect r;
  if (screen) {
    const QRect g = screen->geometry();
    r = view::overlay_bounds_on_display({g.x(), g.y(), g.width(), g.height()});
  } else {
    // No display at all: the centred bounds of a window of the overlay's size, around 0,0.
    r = view::overlay_bounds_from_centred({-view::kOverlayWidth / 2, -view::kOverlayHeight / 2,
                                           view::kOverlayWidth, view::kOverlayHeight});
  }
  return QRect(r.x, r.y, r.w, r.h);
}

namespace {

int x11_screen_number() {
  // DISPLAY is ":N" or ":N.S"; the screen is S (0 when absent).
  const char* display = std::getenv("DISPLAY");
  if (!display) return 0;
  const std::string d(display);
  const auto colon = d.rfind(':');
  const auto dot = d.find('.', colon == std::string::npos ? 0 : colon);
  if (dot == std::string::npos) return 0;
  return std::atoi(d.c_str() + dot + 1);
}

}  // namespace

bool compositing_active() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11) return true;
  xcb_connection_t* connection = x11->connection();
  if (!connection) return true;
  // A compositing manager owns the selection _NET_WM_CM_S<screen>.
  const std::string name = "_NET_WM_CM_S" + std::to_string(x11_screen_number());
  auto atom_cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(connection, atom_cookie, nullptr), &std::free);
  if (!atom) return false;
  auto owner_cookie = xcb_get_selection_owner(connection, atom->atom);
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, owner_cookie, nullptr), &std::free);
  return owner && owner->owner != XCB_NONE;
}

QtOverlayWindow::~QtOverlayWindow() {
  if (widget_) {
    widget_->hide();
    widget_->deleteLater();
  }
}

Status QtOverlayWindow::show_again() {
  if (!widget_) return fail("overlay window is gone");
  widget_->show_again();
  return {};
}

Status QtOverlayWindow::set_state(OverlayState state) {
  if (!widget_) return fail("overlay window is gone");
  widget_->set_state(state);
  return {};
}

Status QtOverlayWindow::push_level(std::optional<float> level_db) {
  if (!widget_) return fail("overlay window is gone");
  widget_->push_level(level_db);
  return {};
}

Result<std::unique_ptr<OverlayWindow>> QtOverlayWindows::open(CommandSender sender) {
  if (!qApp) return fail("no UI application");
  auto* widget = new RecordingOverlayWidget(std::move(sender));
  const QPoint pointer = QCursor::pos();
  QScreen* screen = screen_at(pointer);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) widget->setScreen(screen);
  widget->setGeometry(overlay_geometry(pointer));
  widget->set_shape_mask(!compositing_active());
  // Through XWayland the compositor manages an ordinary X window like any other: sway, for
  // one, floats it in the middle of the screen. Unmanaged, it keeps the corner it asked for
  // and, being a utility window, is never given the focus.
  if (linux_backend::detect_session() == linux_backend::SessionKind::Wayland &&
      QGuiApplication::platformName() == QLatin1String("xcb")) {
    widget->setWindowFlag(Qt::BypassWindowManagerHint, true);
  }
  // On every workspace and above the other windows, as a floating badge should be.
  set_sticky_above_before_map(widget);
  widget->show();
  request_sticky_above(widget);
  return std::unique_ptr<OverlayWindow>(std::make_unique<QtOverlayWindow>(widget));
}

}  // namespace mirvo::ui
