#pragma once
// The recording overlay's data and update rules, independent of any toolkit. The Qt
// widget owns one of these, forwards the application's calls and repaints when told to.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/platform.h"
#include "geometry.h"

namespace mirvo::view {

inline constexpr std::size_t kLevelCapacity = 22;
inline constexpr float kSpinnerStep = 0.045f;

// Sizes, logical pixels.
inline constexpr int kOverlayWidth = 148;
inline constexpr int kOverlayHeight = 72;
inline constexpr int kOverlayMargin = 24;
inline constexpr float kBadgeSize = 72;
inline constexpr float kRingSize = 64;
inline constexpr float kDiscSize = 58;
inline constexpr Rect kCanvasSize{0, 0, 44, 34};
inline constexpr float kControlSize = 30;
inline constexpr float kControlTop = 21;
inline constexpr float kControlIconSize = 16;

// Fixed colours.
inline constexpr Rgba kOverlayCream = rgba(0xFFF3D1FF);  // badge, button borders
inline constexpr Rgba kOverlayDark = rgba(0x07110EFF);   // disc, icons, spinner disc
inline constexpr Rgba kOverlayRope = rgba(0xF7F2E8FF);   // rope and spinner arc
inline constexpr Rgba kDiscardColour = rgba(0xEE6F57FF);
inline constexpr Rgba kDiscardHoverColour = rgba(0xFF8975FF);
inline constexpr Rgba kFinishColour = rgba(0x9FE6C1FF);
inline constexpr Rgba kFinishHoverColour = rgba(0xB7F2D1FF);

// One box shadow; the badge and the buttons carry two of them.
struct BoxShadow {
  float dx, dy, blur, spread;
  float alpha;  // black
};
inline constexpr BoxShadow kLargeShadow[2] = {{0, 10, 15, -3, 0.1f}, {0, 4, 6, -4, 0.1f}};

Rgba ring_colour(OverlayState state);

enum class RecordingControl { Discard, Finish };
std::string_view recording_control_id(RecordingControl control);
AppCommand recording_control_command(RecordingControl control);
Rgba recording_control_colour(RecordingControl control, bool under_pointer);

// A level in dB turned into a rope sample in 0..1 (silence and non-finite values give 0).
float level_sample(float level_db);

class RecordingOverlay {
 public:
  RecordingOverlay();

  // Each returns whether the view must repaint.
  bool set_state(OverlayState state);
  bool show_again();
  bool push_level(std::optional<float> level_db);
  bool set_hovered(bool hovered);

  // The two control buttons exist only while recording with the pointer over the overlay.
  bool controls_visible() const { return state_ == OverlayState::Recording && hovered_; }
  bool shows_spinner() const { return state_ == OverlayState::Transcribing; }

  OverlayState state() const { return state_; }
  const std::vector<float>& levels() const { return levels_; }
  std::size_t level_capacity() const { return level_capacity_; }
  float spinner_phase() const { return spinner_phase_; }
  bool hovered() const { return hovered_; }

 private:
  void advance_spinner();

  std::vector<float> levels_;
  std::size_t level_capacity_ = kLevelCapacity;
  float spinner_phase_ = 0;
  bool hovered_ = false;
  OverlayState state_ = OverlayState::Recording;
};

// Placement: the overlay's window bounds on a display (full bounds, y downwards).
IntRect overlay_bounds_on_display(IntRect display);
// Without any display: start from the toolkit's centred bounds for a 148 x 72 window.
IntRect overlay_bounds_from_centred(IntRect centred);
// The first display whose bounds contain the point, edges included.
std::optional<std::size_t> display_index_at(Point pointer, const std::vector<IntRect>& displays);

}  // namespace mirvo::view
