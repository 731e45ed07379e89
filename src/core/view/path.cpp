/*
 * Records drawing calls as a list of segments that can be compared or played back into another
 * builder, and converts SVG arcs into cubic curves. Recording keeps arcs as they were given; the
 * conversion is a separate function that needs the arc's start point, which a segment does not
 * store. It works in double precision and narrows to float only when it writes the pieces.
 */
#include "path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mirvo::view {

namespace {
// Fields that do not apply to the kind keep their defaults, so they do not disturb the comparison
// of segments.
PathSegment segment(PathSegment::Kind kind, Point end) {
  PathSegment s;
  s.kind = kind;
  s.end = end;
  return s;
}
}  // namespace

void Path::move_to(Point p) { segments_.push_back(segment(PathSegment::Kind::Move, p)); }

void Path::line_to(Point p) { segments_.push_back(segment(PathSegment::Kind::Line, p)); }

void Path::quad_to(Point control, Point end) {
  PathSegment s = segment(PathSegment::Kind::Quad, end);
  s.control = control;
  segments_.push_back(s);
}

void Path::arc_to(float rx, float ry, float x_rotation_deg, bool large_arc, bool sweep, Point end) {
  PathSegment s = segment(PathSegment::Kind::Arc, end);
  s.rx = rx;
  s.ry = ry;
  s.x_rotation_deg = x_rotation_deg;
  s.large_arc = large_arc;
  s.sweep = sweep;
  segments_.push_back(s);
}

// Order matters: each segment starts where the one before it ended.
void Path::replay(PathBuilder& into) const {
  for (const auto& s : segments_) {
    switch (s.kind) {
      case PathSegment::Kind::Move: into.move_to(s.end); break;
      case PathSegment::Kind::Line: into.line_to(s.end); break;
      case PathSegment::Kind::Quad: into.quad_to(s.control, s.end); break;
      case PathSegment::Kind::Arc:
        into.arc_to(s.rx, s.ry, s.x_rotation_deg, s.large_arc, s.sweep, s.end);
        break;
    }
  }
}

namespace {

// Signed angle from vector u to vector v.
double vector_angle(double ux, double uy, double vx, double vy) {
  // Cross product against dot product: the result lies within a half turn either way, and the
  // vectors need not have unit length.
  return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

}  // namespace

std::vector<CubicSegment> svg_arc_to_cubics(Point from, float rx_in, float ry_in,
                                            float x_rotation_deg, bool large_arc, bool sweep,
                                            Point to) {
  if (from == to) return {};
  double rx = std::fabs(static_cast<double>(rx_in));
  double ry = std::fabs(static_cast<double>(ry_in));
  if (rx == 0 || ry == 0 || !std::isfinite(rx) || !std::isfinite(ry)) {
    // Without a usable radius the arc becomes a straight line, written as a cubic so callers
    // handle one kind of piece.
    return {CubicSegment{from, to, to}};
  }
  const double phi = static_cast<double>(x_rotation_deg) * std::numbers::pi / 180.0;
  const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
  const double x1 = from.x, y1 = from.y, x2 = to.x, y2 = to.y;

  // Step 1: the start point in the ellipse's own frame, relative to the chord's midpoint.
  const double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
  const double x1p = cos_phi * dx + sin_phi * dy;
  const double y1p = -sin_phi * dx + cos_phi * dy;

  // Radii too small to span the chord grow just enough.
  const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
  // Radii of 5 across a chord of 20 give lambda 4, so both double to 10 and the arc becomes a half
  // circle.
  if (lambda > 1) {
    const double s = std::sqrt(lambda);
    rx *= s;
    ry *= s;
  }

  // Step 2: the centre in the ellipse's frame.
  const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
  const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
  // When the radii only just span the chord, rounding can push the numerator below zero; the clamp
  // avoids the root of a negative number and puts the centre on the chord's midpoint.
  double coef = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
  // Two ellipses pass through both points; the flags together choose which centre is used.
  if (large_arc == sweep) coef = -coef;
  const double cxp = coef * (rx * y1p / ry);
  const double cyp = coef * -(ry * x1p / rx);

  // Step 3: the centre in user space.
  const double cx = cos_phi * cxp - sin_phi * cyp + (x1 + x2) / 2;
  const double cy = sin_phi * cxp + cos_phi * cyp + (y1 + y2) / 2;

  // Step 4: start angle and sweep.
  const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
  const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  const double theta1 = vector_angle(1, 0, ux, uy);
  double dtheta = vector_angle(ux, uy, vx, vy);
  // The measured angle is the short way round, so a full turn is added or removed when its sign
  // disagrees with the sweep flag. A clockwise 260 degree arc first measures as -100, then becomes
  // 260.
  if (!sweep && dtheta > 0) dtheta -= 2 * std::numbers::pi;
  if (sweep && dtheta < 0) dtheta += 2 * std::numbers::pi;

  // 260 degrees needs three pieces of about 86.7 each. The small subtraction stops a rounding
  // excess from splitting an exact half turn into three instead of two.
  const int pieces =
      std::max(1, static_cast<int>(std::ceil(std::fabs(dtheta) / (std::numbers::pi / 2) - 1e-9)));
  const double delta = dtheta / pieces;
  // Control point distance along the tangent, about 0.552 for a quarter turn. It takes the sign of
  // delta, so arcs running the other way need no separate case.
  const double k = 4.0 / 3.0 * std::tan(delta / 4);

  auto on_ellipse = [&](double t, double& px, double& py, double& tx, double& ty) {
    const double ct = std::cos(t), st = std::sin(t);
    px = cx + rx * ct * cos_phi - ry * st * sin_phi;
    py = cy + rx * ct * sin_phi + ry * st * cos_phi;
    // derivative d/dt
    tx = -rx * st * cos_phi - ry * ct * sin_phi;
    ty = -rx * st * sin_phi + ry * ct * cos_phi;
  };

  std::vector<CubicSegment> out;
  out.reserve(static_cast<std::size_t>(pieces));
  double t = theta1;
  double px, py, tx, ty;
  on_ellipse(t, px, py, tx, ty);
  for (int i = 0; i < pieces; ++i) {
    const double t2 = t + delta;
    double qx, qy, sx, sy;
    on_ellipse(t2, qx, qy, sx, sy);
    CubicSegment seg;
    seg.c1 = {static_cast<float>(px + k * tx), static_cast<float>(py + k * ty)};
    seg.c2 = {static_cast<float>(qx - k * sx), static_cast<float>(qy - k * sy)};
    seg.end = {static_cast<float>(qx), static_cast<float>(qy)};
    out.push_back(seg);
    t = t2;
    // The end point and tangent become the next piece's start, so neighbouring pieces meet without
    // a gap or a kink.
    px = qx, py = qy, tx = sx, ty = sy;
  }
  // Land exactly on the requested end point despite rounding.
  out.back().end = to;
  return out;
}

}  // namespace mirvo::view
