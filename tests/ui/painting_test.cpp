/*
 * Checks the geometry of the rope, the two button icons and the loading spinner by painting onto a
 * RecordingCanvas, which keeps the painted paths for inspection. The tests read those paths back
 * in paint order and compare fill, width, colour and segments with coordinates worked out by hand.
 * Paint order is part of what is checked, since a later shape covers an earlier one. The rope's
 * points are also tested on their own through rope_points, before paint_rope joins them with
 * curves.
 */
#include "core/view/overlay_painting.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/view/overlay_model.h"
#include "recording_canvas.h"

namespace mirvo::view {
namespace {

using testing::PaintedPath;
using testing::RecordingCanvas;
using Kind = PathSegment::Kind;

constexpr Rgba kInk = rgba(0xF7F2E8FF);
// The origin is away from (0, 0), so a painter that forgets to add x or y fails. The centre is
// (122, 67), and y = 67 is the rope's rest line.
constexpr Rect kBadgeCanvas{100, 50, 44, 34};

// The label matters because a failure is reported at these lines, not at the caller's. The
// tolerance absorbs float rounding.
void expect_point(Point actual, Point expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
}

// A cap is a fill path of two half-circle arcs around `centre`.
void expect_cap(const PaintedPath& cap, Point centre) {
  // An ASSERT in a helper leaves only the helper, so the calling test carries on with its next
  // check. Stopping here keeps the segment indexes below within range.
  ASSERT_TRUE(cap.fill);
  EXPECT_EQ(cap.colour, kInk);
  const auto& s = cap.path.segments();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].kind, Kind::Move);
  expect_point(s[0].end, {centre.x + 1.3f, centre.y}, "cap start");
  // A single arc that ends where it starts does not define a circle, so the cap is made of two
  // halves. The radius of 1.3 is half the rope's 2.6 stroke, which makes the cap exactly as wide
  // as the line.
  for (int i : {1, 2}) {
    EXPECT_EQ(s[i].kind, Kind::Arc);
    EXPECT_FLOAT_EQ(s[i].rx, 1.3f);
    EXPECT_FLOAT_EQ(s[i].ry, 1.3f);
    EXPECT_FALSE(s[i].large_arc);
    EXPECT_FALSE(s[i].sweep);
  }
  expect_point(s[1].end, {centre.x - 1.3f, centre.y}, "cap half way");
  expect_point(s[2].end, {centre.x + 1.3f, centre.y}, "cap closed");
}

TEST(PaintRope, FewerThanTwoSamplesPaintNothing) {
  // One sample gives no line to draw, and the empty canvas shows that no caps are painted either.
  for (std::size_t n : {0u, 1u}) {
    RecordingCanvas canvas;
    const std::vector<float> samples(n, 0.7f);
    paint_rope(canvas, kBadgeCanvas, samples, kInk);
    EXPECT_TRUE(canvas.painted.empty()) << n << " samples";
  }
}

TEST(PaintRope, TwoSamplesMakeAFlatLineWithRoundEnds) {
  RecordingCanvas canvas;
  const std::vector<float> samples = {1.0f, 1.0f};  // loud, but both ends are pinned
  paint_rope(canvas, kBadgeCanvas, samples, kInk);
  ASSERT_EQ(canvas.painted.size(), 3u);
  const PaintedPath& rope = canvas.painted[0];
  EXPECT_FALSE(rope.fill);
  EXPECT_FLOAT_EQ(rope.width, 2.6f);
  const auto& s = rope.path.segments();
  ASSERT_EQ(s.size(), 3u);
  // The rope is inset by 3 on both sides: 100 + 3 = 103 and 100 + 44 - 3 = 141. With two points,
  // the first curve runs to their midpoint, x = 122, and the second finishes at the last point.
  const Point left{103, 67}, right{141, 67}, middle{122, 67};
  expect_point(s[0].end, left, "move");
  ASSERT_EQ(s[1].kind, Kind::Quad);
  expect_point(s[1].control, left, "first control");
  expect_point(s[1].end, middle, "midpoint");
  ASSERT_EQ(s[2].kind, Kind::Quad);
  expect_point(s[2].control, left, "last control is p(n-2)");
  expect_point(s[2].end, right, "last point");
  expect_cap(canvas.painted[1], left);
  expect_cap(canvas.painted[2], right);
}

TEST(PaintRope, TwentyTwoSamplesSwingAlternatelyAndEndOnTheRestLine) {
  // Out-of-range samples are clamped before scaling.
  std::vector<float> samples(22);
  // Multiples of 3 get 5.0, above the range, and index 1 gets -1, below it. Index 11 gets 9, which
  // clamps to the full level that the check on p[11] relies on.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 3 == 0 ? 5.0f : -2.0f + i;
  const std::vector<Point> p = rope_points(kBadgeCanvas, samples);
  ASSERT_EQ(p.size(), 22u);
  // 22 points leave 21 gaps across the inner width of 44 - 6 = 38.
  const float step = 38.0f / 21.0f;
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_NEAR(p[i].x, 103.0f + static_cast<float>(i) * step, 1e-4f);
    // The largest swing is 13 either way from 67, so y stays within 54 and 80, which is the canvas
    // top plus 4 and plus 30.
    EXPECT_GE(p[i].y, kBadgeCanvas.y + 4) << i;
    EXPECT_LE(p[i].y, kBadgeCanvas.y + 30) << i;
    // A point on the rest line has no direction to check, as with the pinned ends.
    if (p[i].y != 67.0f) {
      EXPECT_EQ(p[i].y < 67.0f, i % 2 == 0) << "even samples swing up, " << i;
    }
  }
  EXPECT_EQ(p.front().y, 67.0f);
  // Compared exactly on purpose: in floating point the sine of pi is not quite 0, and a value
  // slightly below 0 raised to 1.25 would give NaN.
  EXPECT_EQ(p.back().y, 67.0f) << "the envelope of the last point is exactly 0";
  // Middle sample at full level: envelope close to 1, amplitude 13, odd index swings down.
  EXPECT_NEAR(p[11].y, 67.0f + 13.0f * std::pow(std::sin(3.1415927f * 11 / 21), 1.25f), 1e-4f);

  RecordingCanvas canvas;
  paint_rope(canvas, kBadgeCanvas, samples, kInk);
  ASSERT_EQ(canvas.painted.size(), 3u);
  // One move, 21 curves to the midpoints between neighbours, and one last curve to the final
  // point.
  EXPECT_EQ(canvas.painted[0].path.segments().size(), 1u + 21u + 1u);
  expect_cap(canvas.painted[2], p.back());
}

TEST(PaintIcons, CancelIsTwoSeparateLinesAndFinishOnePolyline) {
  const Rect button{7, 7, 16, 16};
  const Rgba dark = rgba(0x07110EFF);
  RecordingCanvas canvas;
  // Both icons go to one canvas, so painted[0] is the cancel icon and painted[1] the finish icon.
  paint_cancel_icon(canvas, button, dark);
  paint_finish_icon(canvas, button, dark);
  ASSERT_EQ(canvas.painted.size(), 2u);

  const PaintedPath& x = canvas.painted[0];
  EXPECT_FALSE(x.fill);
  EXPECT_FLOAT_EQ(x.width, 2.2f);
  EXPECT_EQ(x.colour, dark);
  // The corners are 4 inside the button: 7 + 4 = 11 and 7 + 16 - 4 = 19. The second Move lifts the
  // pen; a Line there would add a third stroke along the right side.
  const std::vector<std::pair<Kind, Point>> x_expected = {{Kind::Move, {11, 11}},
                                                          {Kind::Line, {19, 19}},
                                                          {Kind::Move, {19, 11}},
                                                          {Kind::Line, {11, 19}}};
  ASSERT_EQ(x.path.segments().size(), x_expected.size());
  for (std::size_t i = 0; i < x_expected.size(); ++i) {
    EXPECT_EQ(x.path.segments()[i].kind, x_expected[i].first);
    expect_point(x.path.segments()[i].end, x_expected[i].second, "cancel");
  }

  const PaintedPath& check = canvas.painted[1];
  EXPECT_FLOAT_EQ(check.width, 2.4f);
  const std::vector<std::pair<Kind, Point>> check_expected = {
      {Kind::Move, {10.5f, 15.2f}}, {Kind::Line, {13.8f, 18.2f}}, {Kind::Line, {19.8f, 11.6f}}};
  ASSERT_EQ(check.path.segments().size(), check_expected.size());
  for (std::size_t i = 0; i < check_expected.size(); ++i) {
    EXPECT_EQ(check.path.segments()[i].kind, check_expected[i].first);
    expect_point(check.path.segments()[i].end, check_expected[i].second, "finish");
  }

  // Only the w and h terms scale with the canvas.
  RecordingCanvas wide;
  paint_finish_icon(wide, {0, 0, 40, 20}, dark);
  // The start stays 3.5 and 8.2 from the origin at either size, while the tip follows the right
  // edge: 40 - 3.2 = 36.8 here and 7 + 16 - 3.2 = 19.8 above.
  expect_point(wide.painted[0].path.segments()[0].end, {3.5f, 8.2f}, "fixed offset");
  expect_point(wide.painted[0].path.segments()[2].end, {36.8f, 4.6f}, "scaled by w");
}

TEST(PaintSpinner, DiscAndArcStartWhereThePhaseSays) {
  struct Case {
    float phase;
    Point start;  // relative to the centre
  } cases[] = {{0.0f, {0, -10}}, {0.25f, {10, 0}}, {0.5f, {0, 10}}, {0.75f, {-10, 0}}};
  // y grows downwards, so (0, -10) is the top, and the quarter phases in the table run clockwise
  // from there.
  const Point c{kBadgeCanvas.x + 22, kBadgeCanvas.y + 17};
  for (const auto& k : cases) {
    RecordingCanvas canvas;
    paint_loading_spinner(canvas, kBadgeCanvas, kInk, k.phase);
    ASSERT_EQ(canvas.painted.size(), 2u);
    // The disc has to come first: its radius of 13.5 exceeds the arc's 10, so painted later it
    // would hide the arc.
    const PaintedPath& disc = canvas.painted[0];
    EXPECT_TRUE(disc.fill);
    EXPECT_EQ(disc.colour, rgba(0x07110EFF)) << "the disc ignores the colour argument";
    ASSERT_EQ(disc.path.segments().size(), 3u);
    expect_point(disc.path.segments()[0].end, {c.x + 13.5f, c.y}, "disc start");
    expect_point(disc.path.segments()[1].end, {c.x - 13.5f, c.y}, "disc half");
    EXPECT_FLOAT_EQ(disc.path.segments()[1].rx, 13.5f);

    const PaintedPath& arc = canvas.painted[1];
    EXPECT_FALSE(arc.fill);
    EXPECT_FLOAT_EQ(arc.width, 2.6f);
    EXPECT_EQ(arc.colour, kInk);
    ASSERT_EQ(arc.path.segments().size(), 2u);
    expect_point(arc.path.segments()[0].end, {c.x + k.start.x, c.y + k.start.y}, "arc start");
    const PathSegment& a = arc.path.segments()[1];
    EXPECT_EQ(a.kind, Kind::Arc);
    // 260 degrees is more than half a turn, so the large arc is needed. At phase 0 it runs from
    // -90 to 170 degrees and ends near (-9.85, 1.74) from the centre.
    EXPECT_TRUE(a.large_arc);
    EXPECT_TRUE(a.sweep);
    EXPECT_FLOAT_EQ(a.rx, 10.0f);
    // The arc ends 260 degrees further clockwise.
    const double end_angle = (k.phase * 360.0 - 90.0 + 260.0) * M_PI / 180.0;
    expect_point(a.end,
                 {c.x + 10 * static_cast<float>(std::cos(end_angle)),
                  c.y + 10 * static_cast<float>(std::sin(end_angle))},
                 "arc end");
  }
}

}  // namespace
}  // namespace mirvo::view
