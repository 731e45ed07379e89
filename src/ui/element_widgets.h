#pragma once
// Turns the toolkit-free element tree into Qt widgets: boxes become painted containers
// with box layouts, texts become labels and buttons push buttons. Element ids become
// object names.
#include <QWidget>
#include <functional>

#include "core/command.h"
#include "core/view/element.h"

namespace mirvo::ui {

struct ElementHandlers {
  std::function<void(const AppCommand&)> command;  // a command button was clicked
  std::function<void(view::PageButton)> page;      // a page button was clicked
};

// A container that paints its background, border and corner radius.
class BoxWidget final : public QWidget {
 public:
  BoxWidget(const view::Style& style, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  view::Style style_;
};

// Text colour and size flow down the tree like CSS inheritance.
struct InheritedStyle {
  view::Rgba colour{0, 0, 0, 255};
  float font_size = view::kRem;
};

QWidget* build_element_widget(const view::Element& element, const InheritedStyle& inherited,
                              const ElementHandlers& handlers, QWidget* parent);

}  // namespace mirvo::ui
