/*
 * Replays the toolkit-independent paths into QPainterPath objects and fills or strokes them with a
 * borrowed QPainter. Both drawing calls save and restore the painter, so its render hints are
 * unchanged for the caller.
 */
#include "qt_canvas.h"

#include <QPen>

namespace mirvo::ui {

QColor to_qcolor(view::Rgba c) { return QColor(c.r, c.g, c.b, c.a); }

void QtPathBuilder::move_to(view::Point p) { path_.moveTo(p.x, p.y); }

void QtPathBuilder::line_to(view::Point p) { path_.lineTo(p.x, p.y); }

void QtPathBuilder::quad_to(view::Point control, view::Point end) {
  path_.quadTo(control.x, control.y, end.x, end.y);
}

void QtPathBuilder::arc_to(float rx, float ry, float x_rotation_deg, bool large_arc, bool sweep,
                           view::Point end) {
  // SVG arcs start at the current point, which the builder takes from the path so far, so the
  // command before an arc decides its shape.
  const QPointF here = path_.currentPosition();
  const view::Point from{static_cast<float>(here.x()), static_cast<float>(here.y())};
  for (const auto& piece :
       view::svg_arc_to_cubics(from, rx, ry, x_rotation_deg, large_arc, sweep, end)) {
    path_.cubicTo(piece.c1.x, piece.c1.y, piece.c2.x, piece.c2.y, piece.end.x, piece.end.y);
  }
}

QPainterPath to_qpainter_path(const view::Path& path) {
  QtPathBuilder builder;
  path.replay(builder);
  return builder.path();
}

void QtCanvas::fill_path(const view::Path& path, view::Rgba colour) {
  painter_.save();
  painter_.setRenderHint(QPainter::Antialiasing, true);
  painter_.fillPath(to_qpainter_path(path), to_qcolor(colour));
  painter_.restore();
}

void QtCanvas::stroke_path(const view::Path& path, float width, view::Rgba colour) {
  painter_.save();
  painter_.setRenderHint(QPainter::Antialiasing, true);
  QPen pen(to_qcolor(colour));
  pen.setWidthF(width);
  // Set explicitly because QPen defaults to square caps and bevel joins, which would lengthen open
  // ends and cut off corners.
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  painter_.strokePath(to_qpainter_path(path), pen);
  painter_.restore();
}

}  // namespace mirvo::ui
