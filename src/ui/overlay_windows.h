#pragma once
// Opening the recording overlay on the screen under the pointer.
#include <QPointer>
#include <QRect>

#include "core/platform.h"
#include "recording_overlay.h"

class QScreen;

namespace mirvo::ui {

// The screen that holds `pointer` (edges count as inside), or none.
QScreen* screen_at(QPoint pointer);
// Window bounds for the overlay: bottom-right of the screen under the pointer (or of the
// primary screen), 24 px from the right and bottom edges of the full screen bounds.
QRect overlay_geometry(QPoint pointer);

// Whether a compositing manager runs on the X display (ARGB windows then blend); true on
// platforms where the question does not arise.
bool compositing_active();

class QtOverlayWindow final : public OverlayWindow {
 public:
  explicit QtOverlayWindow(RecordingOverlayWidget* widget) : widget_(widget) {}
  ~QtOverlayWindow() override;  // removes the window
  Status show_again() override;
  Status set_state(OverlayState state) override;
  Status push_level(std::optional<float> level_db) override;
  RecordingOverlayWidget* widget() const { return widget_.data(); }

 private:
  QPointer<RecordingOverlayWidget> widget_;
};

class QtOverlayWindows final : public OverlayWindows {
 public:
  Result<std::unique_ptr<OverlayWindow>> open(CommandSender sender) override;
};

}  // namespace mirvo::ui
