/*
 * Checks svg_arc_to_cubics by measuring points on the curves it returns. sample() walks the pieces
 * in order through cubic_at(), and swept_degrees() adds up how far the points turn around a
 * centre. Distance from the centre shows a wrong shape; the signed turning shows a wrong direction
 * or the wrong one of the possible arcs.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/view/path.h"

namespace mirvo::view {
namespace {

// A segment holds only its control points and its end, so the caller supplies the start `p0`,
// which is the previous segment's end.
Point cubic_at(Point p0, const CubicSegment& s, float t) {
  const float u = 1 - t;
  return {u * u * u * p0.x + 3 * u * u * t * s.c1.x + 3 * u * t * t * s.c2.x + t * t * t * s.end.x,
          u * u * u * p0.y + 3 * u * u * t * s.c1.y + 3 * u * t * t * s.c2.y + t * t * t * s.end.y};
}

// Samples the converted arc and returns the points, starting at `from`.
std::vector<Point> sample(Point from, const std::vector<CubicSegment>& pieces) {
  std::vector<Point> out{from};
  Point start = from;
  for (const auto& piece : pieces) {
    for (int i = 1; i <= 8; ++i) out.push_back(cubic_at(start, piece, static_cast<float>(i) / 8));
    start = piece.end;
  }
  return out;
}

// Total signed turning of the sampled points around `c` (positive = clockwise on screen).
double swept_degrees(const std::vector<Point>& pts, Point c) {
  double total = 0;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const double a0 = std::atan2(pts[i - 1].y - c.y, pts[i - 1].x - c.x);
    const double a1 = std::atan2(pts[i].y - c.y, pts[i].x - c.x);
    // atan2 jumps at 180 degrees: going from 170 to -170 gives -340, which the loops below turn
    // into 20. This needs neighbouring samples less than half a turn apart.
    double d = a1 - a0;
    while (d > M_PI) d -= 2 * M_PI;
    while (d < -M_PI) d += 2 * M_PI;
    total += d;
  }
  return total * 180 / M_PI;
}

TEST(SvgArc, CircularArcsStayOnTheCircleAndTurnTheRightWay) {
  const Point c{50, 40};
  const float r = 10;
  struct Case {
    const char* name;
    float from_deg, to_deg;
    bool large, sweep;
    // Signed like swept_degrees. From 0 to 60 the small clockwise arc is 60; the large
    // counter-clockwise one is 60 - 360 = -300.
    double expected_sweep_deg;
  } cases[] = {
      {"half, sweep off (through the top)", 0, 180, false, false, -180},
      {"half, sweep on (through the bottom)", 0, 180, false, true, 180},
      {"spinner at phase 0", -90, 170, true, true, 260},
      {"small clockwise", 0, 60, false, true, 60},
      {"large counter-clockwise", 0, 60, true, false, -300},
  };
  for (const auto& k : cases) {
    const double a = k.from_deg * M_PI / 180, b = k.to_deg * M_PI / 180;
    const Point from{c.x + r * static_cast<float>(std::cos(a)),
                     c.y + r * static_cast<float>(std::sin(a))};
    const Point to{c.x + r * static_cast<float>(std::cos(b)),
                   c.y + r * static_cast<float>(std::sin(b))};
    const auto pieces = svg_arc_to_cubics(from, r, r, 0, k.large, k.sweep, to);
    ASSERT_FALSE(pieces.empty()) << k.name;
    // Exact, so that whatever follows the arc in a path starts where it ended.
    EXPECT_EQ(pieces.back().end, to) << k.name;
    const auto pts = sample(from, pieces);
    for (const Point& p : pts) {
      EXPECT_NEAR(std::hypot(p.x - c.x, p.y - c.y), r, 0.01) << k.name;
    }
    EXPECT_NEAR(swept_degrees(pts, c), k.expected_sweep_deg, 0.5) << k.name;
  }
}

TEST(SvgArc, DegenerateArcs) {
  EXPECT_TRUE(svg_arc_to_cubics({1, 1}, 5, 5, 0, false, true, {1, 1}).empty())
      << "an arc to its own start is dropped";
  // A zero radius gives a straight line, as one cubic.
  const auto line = svg_arc_to_cubics({0, 0}, 0, 5, 0, false, true, {10, 0});
  ASSERT_EQ(line.size(), 1u);
  for (float t : {0.25f, 0.5f, 0.75f}) EXPECT_NEAR(cubic_at({0, 0}, line[0], t).y, 0, 1e-6);

  // Radii too small for the chord grow until the arc is a half ellipse through both points.
  const auto grown = svg_arc_to_cubics({0, 0}, 1, 1, 0, false, true, {20, 0});
  // The chord is 20 long, so the radii grow from 1 to 10 and the centre is (10, 0).
  const auto pts = sample({0, 0}, grown);
  for (const Point& p : pts) EXPECT_NEAR(std::hypot(p.x - 10, p.y), 10, 0.01);
  EXPECT_NEAR(swept_degrees(pts, {10, 0}), 180, 0.5);
}

TEST(SvgArc, RotatedEllipse) {
  // An ellipse with radii 20 x 10 turned by 90 degrees is 10 wide and 20 tall.
  const auto pieces = svg_arc_to_cubics({0, -20}, 20, 10, 90, false, true, {0, 20});
  const auto pts = sample({0, -20}, pieces);
  for (const Point& p : pts) {
    // The ellipse equation with half-axes 10 across and 20 down, squared to 100 and 400.
    EXPECT_NEAR((p.x * p.x) / 100 + (p.y * p.y) / 400, 1.0, 0.01);
    EXPECT_GE(p.x, -0.01f) << "sweep on runs clockwise, through the right-hand side";
  }
}

}  // namespace
}  // namespace mirvo::view
