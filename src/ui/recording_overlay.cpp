/*
 * Paints the floating recording badge and manages the two round buttons that appear beside it.
 * State, level and hover changes go into the model, and when it reports a change the widget first
 * creates or removes the buttons and then schedules a repaint. Button clicks leave as commands
 * through the sender and change nothing here directly. With the shape mask on, the window is cut
 * to the badge and a screen capture stands in for transparency; without it, soft shadows are
 * blended onto the desktop.
 */
#include "recording_overlay.h"

#include <QEnterEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QRegion>
#include <QScreen>
#include <cmath>

#include "core/view/overlay_painting.h"
#include "qt_canvas.h"

namespace mirvo::ui {

using view::RecordingControl;

void paint_large_shadow(QPainter& painter, QPointF centre, float radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  for (const view::BoxShadow& s : view::kLargeShadow) {
    // A blurred disc: the blur radius is twice the Gaussian's standard deviation, so the
    // edge falls off as a complementary error function around the spread radius.
    const double r = radius + s.spread;
    // For a blur of 20 and r of 50, sigma is 10 and the gradient ends at 71. Opacity is half of
    // s.alpha at distance 50 and under 3% of it at the rim, so cutting the disc off there leaves
    // no visible edge.
    const double sigma = s.blur / 2.0;
    const double outer = r + 2 * sigma + 1;
    QRadialGradient gradient(centre + QPointF(s.dx, s.dy), outer);
    constexpr int kStops = 16;
    for (int i = 0; i <= kStops; ++i) {
      const double d = outer * i / kStops;
      const double alpha = s.alpha * 0.5 * std::erfc((d - r) / (sigma * std::sqrt(2.0)));
      gradient.setColorAt(static_cast<double>(i) / kStops,
                          QColor(0, 0, 0, static_cast<int>(std::lround(alpha * 255))));
    }
    painter.setBrush(gradient);
    painter.drawEllipse(centre + QPointF(s.dx, s.dy), outer, outer);
  }
  painter.restore();
}

RecordingControlButton::RecordingControlButton(RecordingControl control, CommandSender sender,
                                               QWidget* parent)
    : QAbstractButton(parent), control_(control), sender_(std::move(sender)) {
  setObjectName(QString::fromUtf8(view::recording_control_id(control).data()));
  setFixedSize(static_cast<int>(view::kControlSize), static_cast<int>(view::kControlSize));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The overlay itself does not change; the application answers the command.
    (void)sender_.try_send(view::recording_control_command(control_));
  });
}

void RecordingControlButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Half a pixel in on each side, so the one-pixel outline fits inside the widget: at a width of
  // 40 the circle runs from 0.5 to 39.5 and its stroke from 0 to 40.
  const QRectF circle(0.5, 0.5, width() - 1.0, height() - 1.0);
  painter.setPen(QPen(to_qcolor(view::kOverlayCream), 1.0));
  painter.setBrush(to_qcolor(view::recording_control_colour(control_, underMouse())));
  painter.drawEllipse(circle);
  QtCanvas canvas(painter);
  const float inset = (view::kControlSize - view::kControlIconSize) / 2;
  const view::Rect icon{inset, inset, view::kControlIconSize, view::kControlIconSize};
  if (control_ == RecordingControl::Discard) {
    view::paint_cancel_icon(canvas, icon, view::kOverlayDark);
  } else {
    view::paint_finish_icon(canvas, icon, view::kOverlayDark);
  }
}

void RecordingControlButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // The fill colour depends on underMouse(), which is read only while painting, so entering and
  // leaving must each ask for a repaint.
  update();
}

void RecordingControlButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

RecordingOverlayWidget::RecordingOverlayWidget(CommandSender sender, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      sender_(std::move(sender)) {
  setObjectName(QStringLiteral("recording-overlay"));
  // Together with the window flags, this keeps keyboard focus in the application the user is
  // working in when the overlay appears.
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  setAttribute(Qt::WA_TranslucentBackground, true);
  setAttribute(Qt::WA_NoSystemBackground, true);
  setAttribute(Qt::WA_X11DoNotAcceptFocus, true);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(view::kOverlayWidth, view::kOverlayHeight);
  setWindowTitle(QStringLiteral("Mirvo Recorder"));
}

// Null while the buttons are not on screen, so callers must check the result and not keep it
// across hover or state changes.
RecordingControlButton* RecordingOverlayWidget::control(RecordingControl c) const {
  return c == RecordingControl::Discard ? discard_ : finish_;
}

void RecordingOverlayWidget::set_state(OverlayState state) {
  if (model_.set_state(state)) repaint_now();
}

void RecordingOverlayWidget::show_again() {
  if (model_.show_again()) repaint_now();
}

void RecordingOverlayWidget::push_level(std::optional<float> level_db) {
  if (model_.push_level(level_db)) repaint_now();
}

void RecordingOverlayWidget::set_hovered(bool hovered) {
  if (model_.set_hovered(hovered)) repaint_now();
}

void RecordingOverlayWidget::set_shape_mask(bool enabled) {
  shape_mask_ = enabled;
  update_mask();
}

void RecordingOverlayWidget::repaint_now() {
  // The buttons come first because the paint that follows draws a shadow for each one that exists.
  sync_controls();
  update();
}

void RecordingOverlayWidget::sync_controls() {
  const bool wanted = model_.controls_visible();
  // discard_ stands for both buttons, which are created and cleared together. Returning here keeps
  // frequent level updates from rebuilding them or resetting the mask.
  if (wanted == (discard_ != nullptr)) return;
  if (wanted) {
    const int top = static_cast<int>(view::kControlTop);
    const int size = static_cast<int>(view::kControlSize);
    discard_ = new RecordingControlButton(RecordingControl::Discard, sender_, this);
    discard_->move(0, top);
    finish_ = new RecordingControlButton(RecordingControl::Finish, sender_, this);
    finish_->move(width() - size, top);
    // Qt does not show children added to an already visible parent by itself.
    discard_->show();
    finish_->show();
  } else {
    // Removed, not just hidden: clicks beside the badge must go nowhere. This runs inside
    // enter/leave dispatch (hover changes), which still walks the buttons, so they go at
    // the next turn of the event loop, never in the middle of it.
    for (RecordingControlButton* button : {discard_, finish_}) {
      button->hide();
      button->deleteLater();
    }
    // Cleared at once although the objects live on until the event loop deletes them, so that
    // painting, the mask and the next sync already treat them as gone.
    discard_ = finish_ = nullptr;
  }
  update_mask();
}

void RecordingOverlayWidget::update_mask() {
  if (!shape_mask_) {
    clearMask();
    backdrop_ = QPixmap();
    return;
  }
  if (discard_ != nullptr) {
    // Captured while only the badge is on screen, so the rest is what lies behind.
    if (backdrop_.isNull() && screen() != nullptr) {
      const QRect g = geometry();
      backdrop_ = screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height());
    }
    // A mask with gaps would let the pointer leave on its way to a button, which removes
    // the buttons before it gets there.
    setMask(QRegion(rect()));
    return;
  }
  // Dropped so that the next hover captures what is behind the window then, not an old picture.
  backdrop_ = QPixmap();
  // One pixel inside the painted circles: their antialiased rims are partly transparent,
  // which without a compositor would show as a dark fringe.
  const int badge = static_cast<int>(view::kBadgeSize);
  // With a width of 200 and a badge of 100, the ellipse starts at 51 and is 98 wide, one pixel
  // inside the badge on each side.
  QRegion region((width() - badge) / 2 + 1, (height() - badge) / 2 + 1, badge - 2, badge - 2,
                 QRegion::Ellipse);
  setMask(region);
}

void RecordingOverlayWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Source mode replaces the old pixels with transparent ones; painting transparency over them in
  // the normal mode would leave the previous frame in place.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (shape_mask_ && !backdrop_.isNull()) painter.drawPixmap(rect(), backdrop_);
  painter.setRenderHint(QPainter::Antialiasing, true);

  const QPointF centre(width() / 2.0, height() / 2.0);
  // Shadows need real blending with the desktop, so they are left out when the window is masked.
  if (!shape_mask_) {
    paint_large_shadow(painter, centre, view::kBadgeSize / 2);
    if (discard_) {
      // Drawn by the overlay because a button clips its painting to its own square, and the shadow
      // spreads beyond it.
      for (QWidget* b : {static_cast<QWidget*>(discard_), static_cast<QWidget*>(finish_)}) {
        paint_large_shadow(painter, QRectF(b->geometry()).center(), view::kControlSize / 2);
      }
    }
  }
  painter.setPen(Qt::NoPen);
  auto disc = [&](float diameter, view::Rgba colour) {
    painter.setBrush(to_qcolor(colour));
    painter.drawEllipse(centre, diameter / 2.0, diameter / 2.0);
  };
  // Painted from the outside in: each disc covers the middle of the one before, leaving only its
  // rim visible.
  disc(view::kBadgeSize, view::kOverlayCream);
  disc(view::kRingSize, view::ring_colour(model_.state()));
  disc(view::kDiscSize, view::kOverlayDark);

  const view::Rect canvas_bounds{static_cast<float>(centre.x()) - view::kCanvasSize.w / 2,
                                 static_cast<float>(centre.y()) - view::kCanvasSize.h / 2,
                                 view::kCanvasSize.w, view::kCanvasSize.h};
  QtCanvas canvas(painter);
  if (model_.shows_spinner()) {
    view::paint_loading_spinner(canvas, canvas_bounds, view::kOverlayRope, model_.spinner_phase());
  } else {
    const std::vector<float> levels = model_.levels();
    view::paint_rope(canvas, canvas_bounds, levels, view::kOverlayRope);
  }
}

void RecordingOverlayWidget::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  set_hovered(true);
}

void RecordingOverlayWidget::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // Moving from the badge onto a button does not lead here, since Qt sends no leave event to a
  // parent when the pointer enters its child. The buttons therefore stay until the pointer leaves
  // the whole window.
  set_hovered(false);
}

}  // namespace mirvo::ui
