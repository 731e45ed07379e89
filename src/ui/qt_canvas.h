#pragma once
// The overlay's vector paths painted with QPainter.
#include <QColor>
#include <QPainter>
#include <QPainterPath>

#include "core/view/path.h"

namespace mirvo::ui {

QColor to_qcolor(view::Rgba colour);

// Builds a QPainterPath; SVG arcs become cubic pieces.
class QtPathBuilder final : public view::PathBuilder {
 public:
  void move_to(view::Point p) override;
  void line_to(view::Point p) override;
  void quad_to(view::Point control, view::Point end) override;
  void arc_to(float rx, float ry, float x_rotation_deg, bool large_arc, bool sweep,
              view::Point end) override;
  const QPainterPath& path() const { return path_; }

 private:
  QPainterPath path_;
};

QPainterPath to_qpainter_path(const view::Path& path);

// Paints into an active QPainter, antialiased.
class QtCanvas final : public view::Canvas {
 public:
  explicit QtCanvas(QPainter& painter) : painter_(painter) {}
  void fill_path(const view::Path& path, view::Rgba colour) override;
  void stroke_path(const view::Path& path, float width, view::Rgba colour) override;

 private:
  QPainter& painter_;
};

}  // namespace mirvo::ui
