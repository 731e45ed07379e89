#pragma once
// The recording overlay: a small badge with the level rope or the spinner, and two round
// buttons while the pointer rests on it during a recording.
#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>

#include "core/channel.h"
#include "core/view/overlay_model.h"

namespace mirvo::ui {

class RecordingControlButton final : public QAbstractButton {
 public:
  RecordingControlButton(view::RecordingControl control, CommandSender sender, QWidget* parent);
  view::RecordingControl control() const { return control_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  view::RecordingControl control_;
  CommandSender sender_;
};

// The window itself: frameless, always on top, never focused, never activating.
class RecordingOverlayWidget final : public QWidget {
 public:
  explicit RecordingOverlayWidget(CommandSender sender, QWidget* parent = nullptr);

  void set_state(OverlayState state);
  void show_again();
  void push_level(std::optional<float> level_db);
  // The pointer entered (true) or left (false) the overlay.
  void set_hovered(bool hovered);

  // Without a compositing manager the transparent corners would paint black: a shape
  // mask then keeps only the round badge on screen. While the buttons are shown the whole
  // window is the hover area, so that the pointer can cross from the badge to a button;
  // the parts around them then show the screen as it was behind the window.
  void set_shape_mask(bool enabled);
  bool shape_mask() const { return shape_mask_; }

  const view::RecordingOverlay& model() const { return model_; }
  RecordingControlButton* control(view::RecordingControl control) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void sync_controls();
  void update_mask();
  void repaint_now();

  view::RecordingOverlay model_;
  CommandSender sender_;
  RecordingControlButton* discard_ = nullptr;
  RecordingControlButton* finish_ = nullptr;
  bool shape_mask_ = false;
  // With the shape mask and the buttons shown: what the screen showed behind the window.
  QPixmap backdrop_;
};

// Paints the two box shadows of the badge and the buttons under a circle.
void paint_large_shadow(QPainter& painter, QPointF centre, float radius);

}  // namespace mirvo::ui
