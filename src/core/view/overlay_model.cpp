/*
 * Holds the overlay's state and decides when it needs a repaint. Decibel readings pass through
 * level_sample into a fixed-length history, while the same calls turn the spinner during
 * transcription. The hover flag can be true only while recording, because set_hovered refuses it
 * in other states and set_state clears it on leaving. The free functions choose colours, commands
 * and window positions from their arguments alone.
 */
#include "overlay_model.h"

#include <algorithm>
#include <cmath>

namespace mirvo::view {

// The state's numeric value is the index, so the table must keep the order of OverlayState; a
// value past the end gets the first colour.
Rgba ring_colour(OverlayState state) {
  static constexpr Rgba kRing[] = {rgba(0x56EFB9FF), rgba(0xE7B45AFF), rgba(0x9FE6C1FF),
                                   rgba(0xE7B45AFF), rgba(0x9FE6C1FF), rgba(0xEE6F57FF)};
  const auto index = static_cast<std::size_t>(state);
  return index < std::size(kRing) ? kRing[index] : kRing[0];
}

std::string_view recording_control_id(RecordingControl control) {
  return control == RecordingControl::Discard ? "discard-recording" : "finish-recording";
}

AppCommand recording_control_command(RecordingControl control) {
  if (control == RecordingControl::Discard) return cmd::CancelRecording{};
  return cmd::FinishRecording{};
}

Rgba recording_control_colour(RecordingControl control, bool under_pointer) {
  if (control == RecordingControl::Discard) {
    return under_pointer ? kDiscardHoverColour : kDiscardColour;
  }
  return under_pointer ? kFinishHoverColour : kFinishColour;
}

// Maps -60..0 dB onto 0..1, then bends it so quiet sound stays small: -30 dB gives 0.5, and 0.5 to
// the power 1.8 is about 0.29.
float level_sample(float level_db) {
  if (!std::isfinite(level_db)) return 0;
  float b = (level_db + 60.0f) / 60.0f;
  b = std::max(b, 0.0f);
  b = std::min(b, 1.0f);
  return std::pow(b, 1.8f);
}

RecordingOverlay::RecordingOverlay() : levels_(kLevelCapacity, 0.0f) {}

// Repeating the current state keeps the spinner phase, so the animation does not jump, yet still
// asks for a repaint.
bool RecordingOverlay::set_state(OverlayState state) {
  if (state != state_) {
    spinner_phase_ = 0;
    if (state != OverlayState::Recording) hovered_ = false;
  }
  state_ = state;
  return true;
}

bool RecordingOverlay::show_again() {
  if (state_ != OverlayState::Recording) spinner_phase_ = 0;
  state_ = OverlayState::Recording;
  return true;
}

bool RecordingOverlay::push_level(std::optional<float> level_db) {
  if (!level_db) {
    if (state_ != OverlayState::Transcribing) return false;
    advance_spinner();
    return true;
  }
  const float sample = level_sample(*level_db);
  if (level_capacity_ != 0) {
    if (levels_.size() >= level_capacity_) {
      // Leaves room for one sample: with 22 stored and a capacity of 22, one is dropped from the
      // front.
      levels_.erase(levels_.begin(), levels_.begin() + static_cast<std::ptrdiff_t>(
                                                           levels_.size() - level_capacity_ + 1));
    }
    levels_.push_back(std::clamp(sample, 0.0f, 1.0f));
  }
  if (state_ == OverlayState::Transcribing) advance_spinner();
  return true;
}

bool RecordingOverlay::set_hovered(bool hovered) {
  if (state_ != OverlayState::Recording || hovered_ == hovered) return false;
  hovered_ = hovered;
  return true;
}

void RecordingOverlay::advance_spinner() {
  // The phase stays below one turn: 0.99 plus 0.045 wraps to 0.035.
  spinner_phase_ = std::fmod(spinner_phase_ + kSpinnerStep, 1.0f);
}

IntRect overlay_bounds_on_display(IntRect d) {
  // Bottom right corner: a 1920 x 1080 display at the origin gives x 1748 and y 984.
  return {d.x + d.w - kOverlayWidth - kOverlayMargin, d.y + d.h - kOverlayHeight - kOverlayMargin,
          kOverlayWidth, kOverlayHeight};
}

IntRect overlay_bounds_from_centred(IntRect c) {
  return {c.x - kOverlayMargin, c.y - kOverlayMargin, kOverlayWidth, kOverlayHeight};
}

std::optional<std::size_t> display_index_at(Point p, const std::vector<IntRect>& displays) {
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const IntRect& d = displays[i];
    if (p.x >= static_cast<float>(d.x) && p.y >= static_cast<float>(d.y) &&
        p.x <= static_cast<float>(d.x + d.w) && p.y <= static_cast<float>(d.y + d.h)) {
      // On an edge shared by two displays, the earlier one in the list wins.
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace mirvo::view
