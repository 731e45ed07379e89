#pragma once
// Vector paths for the overlay's canvases. The painting functions build paths through
// PathBuilder and hand them to a Canvas; tests record them, the Qt canvas paints them.
#include <vector>

#include "geometry.h"

namespace mirvo::view {

class PathBuilder {
 public:
  virtual ~PathBuilder() = default;
  virtual void move_to(Point p) = 0;
  virtual void line_to(Point p) = 0;
  virtual void quad_to(Point control, Point end) = 0;
  // Elliptical arc from the current point with SVG semantics. With y growing downwards a
  // set sweep flag runs towards increasing angles, i.e. clockwise on screen.
  virtual void arc_to(float rx, float ry, float x_rotation_deg, bool large_arc, bool sweep,
                      Point end) = 0;
};

struct PathSegment {
  enum class Kind { Move, Line, Quad, Arc };
  Kind kind = Kind::Move;
  Point end;
  Point control;                             // Quad only
  float rx = 0, ry = 0, x_rotation_deg = 0;  // Arc only
  bool large_arc = false, sweep = false;     // Arc only
  bool operator==(const PathSegment&) const = default;
};

// A path kept as its list of segments, so it can be inspected or replayed into another builder.
class Path final : public PathBuilder {
 public:
  void move_to(Point p) override;
  void line_to(Point p) override;
  void quad_to(Point control, Point end) override;
  void arc_to(float rx, float ry, float x_rotation_deg, bool large_arc, bool sweep,
              Point end) override;

  void replay(PathBuilder& into) const;
  const std::vector<PathSegment>& segments() const { return segments_; }

 private:
  std::vector<PathSegment> segments_;
};

// Where the painting functions draw. Strokes use plain butt ends and mitred joins.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void fill_path(const Path& path, Rgba colour) = 0;
  virtual void stroke_path(const Path& path, float width, Rgba colour) = 0;
};

// One cubic Bézier piece; its start is the previous piece's end (or the arc's start).
struct CubicSegment {
  Point c1;
  Point c2;
  Point end;
};

// Converts an SVG elliptical arc into cubic Bézier pieces of at most 90° each, through the
// centre parametrisation (radii scaled up when they cannot reach the end point). An arc to
// its own start point is dropped; zero radii make a straight line.
std::vector<CubicSegment> svg_arc_to_cubics(Point from, float rx, float ry, float x_rotation_deg,
                                            bool large_arc, bool sweep, Point to);

}  // namespace mirvo::view
