#pragma once
// A Canvas that remembers what was painted, for geometry tests without a screen.
#include <vector>

#include "core/view/path.h"

namespace mirvo::view::testing {

struct PaintedPath {
  Path path;
  bool fill = false;
  float width = 0;
  Rgba colour;
};

class RecordingCanvas final : public Canvas {
 public:
  void fill_path(const Path& path, Rgba colour) override {
    painted.push_back({path, true, 0, colour});
  }
  void stroke_path(const Path& path, float width, Rgba colour) override {
    painted.push_back({path, false, width, colour});
  }
  std::vector<PaintedPath> painted;
};

}  // namespace mirvo::view::testing
