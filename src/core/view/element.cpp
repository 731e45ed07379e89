/*
 * Builds and walks the element tree: box and text return nodes that own their children by value,
 * and find and texts recurse through those children in order.
 */
#include "element.h"

namespace mirvo::view {

// The element is tested before its children, so an empty id matches the first element that has
// none.
const Element* Element::find(std::string_view element_id) const {
  if (id == element_id) return this;
  for (const auto& child : children) {
    if (const Element* found = child.find(element_id)) return found;
  }
  return nullptr;
}

std::vector<std::string> Element::texts() const {
  std::vector<std::string> out;
  if (kind != ElementKind::Box) out.push_back(text);
  for (const auto& child : children) {
    auto more = child.texts();
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

Element box(Axis axis, Style style, std::vector<Element> children) {
  Element e;
  e.kind = ElementKind::Box;
  e.axis = axis;
  e.style = std::move(style);
  e.children = std::move(children);
  return e;
}

Element text(std::string content, Style style) {
  Element e;
  e.kind = ElementKind::Text;
  e.text = std::move(content);
  e.style = std::move(style);
  return e;
}

}  // namespace mirvo::view
