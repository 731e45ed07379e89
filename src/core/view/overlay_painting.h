#pragma once
// The five painting functions of the recording overlay's canvases. They keep no state:
// everything they draw follows from their arguments.
#include <span>

#include "geometry.h"
#include "path.h"

namespace mirvo::view {

// The level rope across a 44 x 34 canvas, with a round cap at each end.
void paint_rope(Canvas& canvas, Rect bounds, std::span<const float> samples, Rgba colour);
// A disc of radius 1.3 (the rope's stroke width) centred on `at`.
void paint_rope_cap(Canvas& canvas, Rgba colour, Point at);
// An X for the discard button.
void paint_cancel_icon(Canvas& canvas, Rect bounds, Rgba colour);
// A check mark for the finish button.
void paint_finish_icon(Canvas& canvas, Rect bounds, Rgba colour);
// A dark disc and a 260 degree arc turned by `phase` (in turns) clockwise.
void paint_loading_spinner(Canvas& canvas, Rect bounds, Rgba colour, float phase);

// The points the rope passes through (exposed for the geometry tests).
std::vector<Point> rope_points(Rect bounds, std::span<const float> samples);

}  // namespace mirvo::view
