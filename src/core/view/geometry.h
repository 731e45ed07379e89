#pragma once
// Small value types shared by the overlay and onboarding view models. No toolkit here:
// the Qt widgets translate these into their own types.
#include <cstdint>

namespace mirvo::view {

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

// Origin at the top-left corner, y grows downwards, logical pixels.
struct Rect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const Rect&) const = default;
};

struct IntRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const IntRect&) const = default;
};

// A colour written as #RRGGBBAA.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  bool operator==(const Rgba&) const = default;
};

constexpr Rgba rgba(std::uint32_t rrggbbaa) {
  return Rgba{static_cast<std::uint8_t>(rrggbbaa >> 24), static_cast<std::uint8_t>(rrggbbaa >> 16),
              static_cast<std::uint8_t>(rrggbbaa >> 8), static_cast<std::uint8_t>(rrggbbaa)};
}

}  // namespace mirvo::view
