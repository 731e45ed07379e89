/*
 * Checks the overlay's state, level history, spinner, hover, colours and placement as plain
 * values, with no window open. Decibel readings go in through push_level, which keeps the last 22
 * as rope samples and, while Transcribing, also turns the spinner. push_level, set_hovered and
 * set_state return whether a repaint is needed, and the tests check that answer along with the
 * state left behind. State and hover are linked: hover is accepted only while Recording and is
 * dropped on leaving it.
 */
#include "core/view/overlay_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mirvo::view {
namespace {

// The finite expectations fit ((dB + 60) / 60)^1.8 held to 0..1: -30 dB gives 0.5^1.8 = 0.2872 and
// -15 dB gives 0.75^1.8 = 0.5958. Non-finite input counts as silence, so +infinity gives 0
// although 12 dB gives 1.
TEST(LevelSample, MapsDecibelsOntoTheRopeScale) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float db;
    float sample;
  } cases[] = {
      {-60.0f, 0.0f},        {-120.0f, 0.0f}, {-inf, 0.0f},  {std::nanf(""), 0.0f}, {inf, 0.0f},
      {-30.0f, 0.28717459f}, {0.0f, 1.0f},    {12.0f, 1.0f}, {-15.0f, 0.5958134f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(level_sample(c.db), c.sample, 1e-5f) << "dB " << c.db;
  }
}

TEST(RecordingOverlay, StartsRecordingWithTwentyTwoSilentSamples) {
  RecordingOverlay o;
  EXPECT_EQ(o.state(), OverlayState::Recording);
  EXPECT_EQ(o.levels(), std::vector<float>(22, 0.0f));
  EXPECT_EQ(o.spinner_phase(), 0.0f);
  EXPECT_FALSE(o.hovered());
}

// The 22 pushes run from -60 to -39 dB, so the front is the sample for -60, which is 0. One more
// push must leave the second reading, -59 dB, in front. Its sample is only about 0.0006, hence the
// tight tolerance that tells it from 0.
TEST(RecordingOverlay, TheTwentyThirdLevelPushesOutTheFirst) {
  RecordingOverlay o;
  for (int i = 0; i < 22; ++i) ASSERT_TRUE(o.push_level(-60.0f + static_cast<float>(i)));
  EXPECT_EQ(o.levels().front(), 0.0f);
  ASSERT_TRUE(o.push_level(0.0f));
  ASSERT_EQ(o.levels().size(), 22u);
  EXPECT_NEAR(o.levels().front(), level_sample(-59.0f), 1e-7f);
  EXPECT_EQ(o.levels().back(), 1.0f);
}

TEST(RecordingOverlay, StateChangesResetTheSpinnerAndClearHover) {
  RecordingOverlay o;
  ASSERT_TRUE(o.set_hovered(true));
  ASSERT_TRUE(o.set_state(OverlayState::Transcribing));
  EXPECT_FALSE(o.hovered()) << "leaving Recording clears hover";
  // Each tick adds 0.045 of a turn, so two make 0.09, which a reset to 0 can be told from.
  o.push_level(std::nullopt);
  o.push_level(std::nullopt);
  EXPECT_NEAR(o.spinner_phase(), 0.09f, 1e-6f);

  // Setting the same state keeps the phase; any real change resets it.
  EXPECT_TRUE(o.set_state(OverlayState::Transcribing)) << "same state still repaints";
  EXPECT_NEAR(o.spinner_phase(), 0.09f, 1e-6f);
  o.set_state(OverlayState::Writing);
  EXPECT_EQ(o.spinner_phase(), 0.0f);

  // Back to Recording: no buttons until the pointer comes over again.
  o.set_state(OverlayState::Recording);
  EXPECT_FALSE(o.controls_visible());
}

TEST(RecordingOverlay, HoverCountsOnlyWhileRecording) {
  for (OverlayState s : {OverlayState::Transcribing, OverlayState::Writing, OverlayState::NoSpeech,
                         OverlayState::Done, OverlayState::Failed}) {
    // A fresh overlay per state, so no result can be left over from an earlier pass.
    RecordingOverlay o;
    o.set_state(s);
    EXPECT_FALSE(o.set_hovered(true));
    EXPECT_FALSE(o.hovered());
    EXPECT_FALSE(o.controls_visible());
  }
  RecordingOverlay o;
  EXPECT_FALSE(o.set_hovered(false)) << "no change, no repaint";
  EXPECT_TRUE(o.set_hovered(true));
  EXPECT_TRUE(o.controls_visible());
  EXPECT_TRUE(o.set_hovered(false));
  EXPECT_FALSE(o.controls_visible());
}

TEST(RecordingOverlay, SpinnerTurnsOnTicksOnlyWhileTranscribing) {
  RecordingOverlay o;
  EXPECT_FALSE(o.push_level(std::nullopt))
      << "an absent level outside Transcribing repaints nothing";
  EXPECT_EQ(o.spinner_phase(), 0.0f);

  o.set_state(OverlayState::Transcribing);
  float expected = 0;
  // Thirty ticks add up to 1.35 turns: the 23rd passes 1.0 and wraps to 0.035, and the last leaves
  // 0.35. The expected value is built by the same repeated float steps, so rounding builds up
  // alike on both sides.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(o.push_level(std::nullopt));
    expected = std::fmod(expected + 0.045f, 1.0f);
    ASSERT_FLOAT_EQ(o.spinner_phase(), expected) << "tick " << i;
    ASSERT_GE(o.spinner_phase(), 0.0f);
    ASSERT_LT(o.spinner_phase(), 1.0f);
  }
  EXPECT_LT(o.spinner_phase(), 0.5f) << "wrapped past one turn";
  // A level while transcribing is recorded and turns the spinner too.
  const float before = o.spinner_phase();
  o.push_level(-30.0f);
  EXPECT_FLOAT_EQ(o.spinner_phase(), std::fmod(before + 0.045f, 1.0f));
}

TEST(RecordingOverlay, ShowingAgainReturnsToRecordingKeepingLevelsAndHover) {
  RecordingOverlay o;
  o.push_level(0.0f);
  o.set_state(OverlayState::Transcribing);
  // This tick moves the phase off 0, so the check below proves a reset. It adds no sample either:
  // the 0 dB reading, with value 1, is still the newest.
  o.push_level(std::nullopt);
  o.show_again();
  EXPECT_EQ(o.state(), OverlayState::Recording);
  EXPECT_EQ(o.spinner_phase(), 0.0f);
  EXPECT_EQ(o.levels().back(), 1.0f);
}

TEST(RecordingOverlay, RingColourFollowsTheState) {
  EXPECT_EQ(ring_colour(OverlayState::Recording), rgba(0x56EFB9FF));
  EXPECT_EQ(ring_colour(OverlayState::Transcribing), rgba(0xE7B45AFF));
  EXPECT_EQ(ring_colour(OverlayState::Writing), rgba(0x9FE6C1FF));
  EXPECT_EQ(ring_colour(OverlayState::NoSpeech), rgba(0xE7B45AFF));
  EXPECT_EQ(ring_colour(OverlayState::Done), rgba(0x9FE6C1FF));
  EXPECT_EQ(ring_colour(OverlayState::Failed), rgba(0xEE6F57FF));
}

TEST(RecordingControls, IdsCommandsAndColours) {
  EXPECT_EQ(recording_control_id(RecordingControl::Discard), "discard-recording");
  EXPECT_EQ(recording_control_id(RecordingControl::Finish), "finish-recording");
  EXPECT_EQ(recording_control_command(RecordingControl::Discard),
            AppCommand(cmd::CancelRecording{}));
  EXPECT_EQ(recording_control_command(RecordingControl::Finish),
            AppCommand(cmd::FinishRecording{}));
  // The flag picks a brighter shade. The plain shades equal the Failed and Done ring colours.
  EXPECT_EQ(recording_control_colour(RecordingControl::Discard, false), rgba(0xEE6F57FF));
  EXPECT_EQ(recording_control_colour(RecordingControl::Discard, true), rgba(0xFF8975FF));
  EXPECT_EQ(recording_control_colour(RecordingControl::Finish, false), rgba(0x9FE6C1FF));
  EXPECT_EQ(recording_control_colour(RecordingControl::Finish, true), rgba(0xB7F2D1FF));
}

TEST(OverlayPlacement, BottomRightWithMarginsOnTheDisplayUnderThePointer) {
  const std::vector<IntRect> displays = {{0, 0, 1280, 800}, {1280, -200, 1920, 1080}};
  struct Case {
    Point pointer;
    std::optional<std::size_t> display;
  } cases[] = {
      {{10, 10}, 0},
      {{1280, 400}, 0},  // the shared edge belongs to the first screen that holds it
      {{1281, 400}, 1},
      {{3200, 880}, 1},  // bottom-right corner, edges included
      {{3201, 880}, std::nullopt},
      {{500, -1}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_index_at(c.pointer, displays), c.display)
        << c.pointer.x << "," << c.pointer.y;
  }
  // The 148 x 72 overlay keeps 24 from the right and bottom edges: 1280 - 148 - 24 = 1108 and 800
  // - 72 - 24 = 704. The second display adds its own origin: 1280 + 1920 - 148 - 24 = 3028 and
  // -200 + 1080 - 72 - 24 = 784.
  EXPECT_EQ(overlay_bounds_on_display(displays[0]), (IntRect{1108, 704, 148, 72}));
  EXPECT_EQ(overlay_bounds_on_display(displays[1]), (IntRect{3028, 784, 148, 72}));
  // Moves the given origin 24 left and 24 up and keeps the size: 566 - 24 = 542 and 364 - 24 =
  // 340.
  EXPECT_EQ(overlay_bounds_from_centred({566, 364, 148, 72}), (IntRect{542, 340, 148, 72}));
}

}  // namespace
}  // namespace mirvo::view
