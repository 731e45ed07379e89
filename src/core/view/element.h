#pragma once
// A small element tree: flex boxes, texts and buttons with the few style properties the
// onboarding window uses. The view model builds it; the Qt window turns it into widgets.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "geometry.h"

namespace mirvo::view {

inline constexpr float kRem = 16;  // px per rem: the window's root font size
inline constexpr float kRoundRadius = 9999;

enum class ElementKind : std::uint8_t { Box, Text, Button };
enum class Axis : std::uint8_t { Row, Column };
// Placement of the children along the main axis.
enum class Justify : std::uint8_t { Start, End, SpaceBetween };

// Buttons that change the page itself rather than sending a command.
enum class PageButton : std::uint8_t { Begin, AccountContinue, PermissionsContinue };

struct Edges {
  float top = 0, right = 0, bottom = 0, left = 0;
  bool operator==(const Edges&) const = default;
};

struct Style {
  std::optional<Rgba> background;
  std::optional<Rgba> colour;  // text colour; inherited when absent
  std::optional<Rgba> border_colour;
  float border_width = 0;
  float radius = 0;  // px; kRoundRadius for fully round
  Edges padding;
  Edges margin;
  float gap = 0;
  float font_size = 0;          // px; inherited when 0
  float line_height = 0;        // multiple of the font size; toolkit default when 0
  float width = 0, height = 0;  // fixed size in px when non-zero
  bool centre_items = false;    // children centred on the cross axis
  bool centre_content = false;  // children centred on both axes
  bool grow = false;            // takes the free space of its row
  bool pointer_cursor = false;
  bool operator==(const Style&) const = default;
};

struct Element {
  ElementKind kind = ElementKind::Box;
  std::string id;  // element id, empty when none
  Axis axis = Axis::Row;
  Justify justify = Justify::Start;
  Style style;
  std::string text;                   // Text and Button
  std::optional<AppCommand> command;  // Button: sent on click
  std::optional<PageButton> page;     // Button: acts on the view
  std::vector<Element> children;

  // Depth-first search by element id.
  const Element* find(std::string_view element_id) const;
  // Every text of the subtree (texts and button labels), depth first.
  std::vector<std::string> texts() const;
};

Element box(Axis axis, Style style, std::vector<Element> children);
Element text(std::string content, Style style = {});

}  // namespace mirvo::view
