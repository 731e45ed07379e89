/*
 * Turns level samples, icon boxes and a spinner phase into paths, then strokes or fills them on
 * the given canvas. The rope goes from samples to points, from points to a smoothed curve, and
 * finally gets its two caps. Coordinates are offsets from the top left of the bounds, and the rope
 * and spinner assume a 44 x 34 area whatever size is passed.
 */
#include "overlay_painting.h"

#include <algorithm>
#include <cmath>

#include "overlay_model.h"

namespace mirvo::view {

namespace {
// The single-precision constants the geometry is defined with.
constexpr float kPi = 3.1415927f;
constexpr float kDegToRad = 0.017453292f;
constexpr float kRopeStroke = 2.6f;
constexpr float kCapRadius = 1.3f;

Point midpoint(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
}  // namespace

// Points alternate above and below the centre line at y 17, and the envelope flattens both ends.
// With 22 samples they lie 38/21, about 1.81, apart, from x 3 to x 41. Fewer than two samples give
// no points, as the spacing would divide by zero.
std::vector<Point> rope_points(Rect bounds, std::span<const float> samples) {
  const std::size_t n = samples.size();
  std::vector<Point> points;
  if (n <= 1) return points;
  const float last = static_cast<float>(n - 1);
  const float step = 38.0f / last;
  points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float fi = static_cast<float>(i);
    // sin of the single-precision pi is slightly negative; the max pins the end to 0.
    const float envelope = std::pow(std::max(std::sin(kPi * fi / last), 0.0f), 1.25f);
    // Clamping keeps the swing within 13 units, so y stays between 4 and 30.
    const float amplitude = std::min(std::max(samples[i], 0.0f), 1.0f) * 13.0f;
    const float sign = i % 2 == 0 ? -1.0f : 1.0f;
    points.push_back({bounds.x + 3.0f + fi * step, bounds.y + 17.0f + sign * amplitude * envelope});
  }
  return points;
}

void paint_rope(Canvas& canvas, Rect bounds, std::span<const float> samples, Rgba colour) {
  const std::vector<Point> p = rope_points(bounds, samples);
  if (p.empty()) return;
  Path rope;
  rope.move_to(p[0]);
  // Samples serve as control points and the curve runs through the midpoints between them, which
  // rounds off the zigzag. Only the first and last points are certain to be touched.
  for (std::size_t i = 1; i < p.size(); ++i) rope.quad_to(p[i - 1], midpoint(p[i - 1], p[i]));
  rope.quad_to(p[p.size() - 2], p.back());
  canvas.stroke_path(rope, kRopeStroke, colour);
  paint_rope_cap(canvas, colour, p.front());
  paint_rope_cap(canvas, colour, p.back());
}

// Two half circles are needed because an arc that ends at its own start is dropped. The same sweep
// flag on both puts them on opposite sides.
void paint_rope_cap(Canvas& canvas, Rgba colour, Point at) {
  Path cap;
  const Point right{at.x + kCapRadius, at.y};
  const Point left{at.x - kCapRadius, at.y};
  cap.move_to(right);
  cap.arc_to(kCapRadius, kCapRadius, 0, false, false, left);
  cap.arc_to(kCapRadius, kCapRadius, 0, false, false, right);
  canvas.fill_path(cap, colour);
}

void paint_cancel_icon(Canvas& canvas, Rect b, Rgba colour) {
  Path x;
  x.move_to({b.x + 4, b.y + 4});
  x.line_to({b.x + b.w - 4, b.y + b.h - 4});
  x.move_to({b.x + b.w - 4, b.y + 4});
  x.line_to({b.x + 4, b.y + b.h - 4});
  canvas.stroke_path(x, 2.2f, colour);
}

void paint_finish_icon(Canvas& canvas, Rect b, Rgba colour) {
  Path check;
  check.move_to({b.x + 3.5f, b.y + 8.2f});
  check.line_to({b.x + 6.8f, b.y + 11.2f});
  // Only this end follows the box width; at width 16 it lies at x 12.8.
  check.line_to({b.x + b.w - 3.2f, b.y + 4.6f});
  canvas.stroke_path(check, 2.4f, colour);
}

void paint_loading_spinner(Canvas& canvas, Rect b, Rgba colour, float phase) {
  const Point c{b.x + 22, b.y + 17};
  Path disc;
  const float r = 13.5f;
  disc.move_to({c.x + r, c.y});
  disc.arc_to(r, r, 0, false, false, {c.x - r, c.y});
  disc.arc_to(r, r, 0, false, false, {c.x + r, c.y});
  canvas.fill_path(disc, kOverlayDark);

  // Phase 0 starts at the top, -90 degrees, and phase 0.25 starts at the right.
  const float start_deg = phase * 360.0f - 90.0f;
  const float a = start_deg * kDegToRad;
  const float e = (start_deg + 260.0f) * kDegToRad;
  Path arc;
  arc.move_to({c.x + 10 * std::cos(a), c.y + 10 * std::sin(a)});
  // The large-arc flag must be set because 260 degrees exceeds a half turn; without it the 100
  // degree remainder would be picked.
  arc.arc_to(10, 10, 0, true, true, {c.x + 10 * std::cos(e), c.y + 10 * std::sin(e)});
  canvas.stroke_path(arc, kRopeStroke, colour);
}

}  // namespace mirvo::view
