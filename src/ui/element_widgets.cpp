/*
 * Turns a tree of view elements into a tree of Qt widgets. build_element_widget works out the
 * colour and font size in force, hands texts and buttons to their builders, and makes a BoxWidget
 * with a layout for the rest, calling itself for each child. Layout stretches and alignments stand
 * in for flex rules, while BoxWidget paints its own background and border. Clicks leave the tree
 * through the ElementHandlers passed down to the buttons.
 */
#include "element_widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <cmath>

#include "qt_canvas.h"

namespace mirvo::ui {

namespace {

QString css_colour(view::Rgba c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.r).arg(c.g).arg(c.b).arg(c.a);
}

// Halves round away from zero, so 12.5 becomes 13.
int round_px(float v) { return static_cast<int>(std::lround(v)); }

QFont font_with_size(const QFont& base, float px) {
  // Starts from a copy of the widget's font, so the family and weight stay and only the size
  // changes.
  QFont f = base;
  f.setPixelSize(round_px(px));
  return f;
}

QWidget* build_text(const view::Element& e, const InheritedStyle& inherited, QWidget* parent) {
  auto* label = new QLabel(parent);
  if (!e.id.empty()) label->setObjectName(QString::fromStdString(e.id));
  label->setWordWrap(true);
  label->setFont(font_with_size(label->font(), inherited.font_size));
  QPalette palette = label->palette();
  // WindowText is the role a label draws its text with.
  palette.setColor(QPalette::WindowText, to_qcolor(inherited.colour));
  label->setPalette(palette);
  const QString content = QString::fromStdString(e.text);
  if (e.style.line_height > 0) {
    // Rich text only for the line height; the content itself is escaped, since parts of
    // it (the account e-mail) come from outside.
    label->setTextFormat(Qt::RichText);
    // The content must be filled in last: a %1 inside it would otherwise be taken for a marker by
    // a later arg call. A line height of 1.5 becomes 150%.
    label->setText(QStringLiteral("<div style=\"line-height: %1%;\">%2</div>")
                       .arg(round_px(e.style.line_height * 100))
                       .arg(content.toHtmlEscaped()));
  } else {
    // Set explicitly because a label by default guesses the format and could take text that looks
    // like markup for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(content);
  }
  // Assistive tools get the bare content, not the div markup around it.
  label->setAccessibleName(content);
  return label;
}

QWidget* build_button(const view::Element& e, const InheritedStyle& inherited,
                      const ElementHandlers& handlers, QWidget* parent) {
  auto* button = new QPushButton(QString::fromStdString(e.text), parent);
  button->setObjectName(QString::fromStdString(e.id));
  // The button takes focus from the Tab key but not from a mouse click.
  button->setFocusPolicy(Qt::TabFocus);
  const view::Style& s = e.style;
  // A border needs both a width and a colour. Otherwise none is written out, so the style's own
  // button frame does not show.
  const QString border = s.border_width > 0 && s.border_colour
                             ? QStringLiteral("%1px solid %2")
                                   .arg(round_px(s.border_width))
                                   .arg(css_colour(*s.border_colour))
                             : QStringLiteral("none");
  // Each arg call fills the lowest-numbered marker still left, so the calls must keep the order of
  // the markers; the padding goes top, right, bottom, left as in CSS.
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: %3; "
                     "border-radius: %4px; padding: %5px %6px %7px %8px; "
                     "font-size: %9px; }")
          .arg(s.background ? css_colour(*s.background) : QStringLiteral("transparent"))
          .arg(css_colour(inherited.colour))
          .arg(border)
          .arg(round_px(s.radius))
          .arg(round_px(s.padding.top))
          .arg(round_px(s.padding.right))
          .arg(round_px(s.padding.bottom))
          .arg(round_px(s.padding.left))
          .arg(round_px(inherited.font_size)));
  if (s.pointer_cursor) button->setCursor(Qt::PointingHandCursor);
  // Copied, as are the handlers in the lambda, so that a click does not depend on the element
  // still existing.
  const auto command = e.command;
  const auto page = e.page;
  // The button is also the context object, so the connection ends with it. An element with both a
  // command and a page runs the command first.
  QObject::connect(button, &QPushButton::clicked, button, [handlers, command, page] {
    if (command && handlers.command) handlers.command(*command);
    if (page && handlers.page) handlers.page(*page);
  });
  return button;
}

}  // namespace

BoxWidget::BoxWidget(const view::Style& style, QWidget* parent) : QWidget(parent), style_(style) {}

void BoxWidget::paintEvent(QPaintEvent*) {
  // A box with neither a background nor a complete border paints nothing and shows what lies
  // behind it.
  if (!style_.background && !(style_.border_width > 0 && style_.border_colour)) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // A pen is centred on the outline, so without the inset half of the border would fall outside
  // the widget and be clipped. A border of 2 moves each edge in by 1.
  const qreal inset = style_.border_colour ? style_.border_width / 2.0 : 0;
  const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  // Limited to half the shorter side: a radius of 999 on a 40 by 20 rectangle becomes 10 and gives
  // fully round ends.
  const qreal radius = std::min<qreal>(style_.radius, std::min(r.width(), r.height()) / 2);
  if (style_.border_width > 0 && style_.border_colour) {
    painter.setPen(QPen(to_qcolor(*style_.border_colour), style_.border_width));
  } else {
    painter.setPen(Qt::NoPen);
  }
  painter.setBrush(style_.background ? QBrush(to_qcolor(*style_.background)) : QBrush(Qt::NoBrush));
  painter.drawRoundedRect(r, radius, radius);
}

// Values set on the element replace the inherited ones for itself and everything below it; an
// absent colour or a font size of 0 keeps the parent's. The recursion passes the box as parent, so
// Qt deletes the children along with it.
QWidget* build_element_widget(const view::Element& e, const InheritedStyle& parent_style,
                              const ElementHandlers& handlers, QWidget* parent) {
  InheritedStyle inherited = parent_style;
  if (e.style.colour) inherited.colour = *e.style.colour;
  if (e.style.font_size > 0) inherited.font_size = e.style.font_size;

  if (e.kind == view::ElementKind::Text) return build_text(e, inherited, parent);
  if (e.kind == view::ElementKind::Button) return build_button(e, inherited, handlers, parent);

  auto* box = new BoxWidget(e.style, parent);
  if (!e.id.empty()) box->setObjectName(QString::fromStdString(e.id));
  const view::Style& s = e.style;
  // Both sides must be given; with only one of them the layout decides the size.
  if (s.width > 0 && s.height > 0) box->setFixedSize(round_px(s.width), round_px(s.height));

  auto* layout = new QBoxLayout(
      e.axis == view::Axis::Row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, box);
  layout->setSpacing(round_px(s.gap));
  // The border sits outside the padding; the only margins used are on borderless boxes,
  // so they can join the inner spacing.
  const float b = s.border_colour ? s.border_width : 0;
  // The parts are added before rounding, so fractions are rounded once: padding 12, border 1 and
  // margin 4 give 17.
  layout->setContentsMargins(round_px(s.padding.left + b + s.margin.left),
                             round_px(s.padding.top + b + s.margin.top),
                             round_px(s.padding.right + b + s.margin.right),
                             round_px(s.padding.bottom + b + s.margin.bottom));
  if (s.centre_content) layout->setAlignment(Qt::AlignCenter);

  bool any_grows = false;
  for (const auto& child : e.children) any_grows = any_grows || child.style.grow;
  // An empty alignment lets the child fill the whole width of a column or height of a row.
  const Qt::Alignment cross =
      s.centre_items ? (e.axis == view::Axis::Row ? Qt::AlignVCenter : Qt::AlignHCenter)
                     : Qt::Alignment();

  // As in flex layout, a growing child takes all free space and justification then has
  // nothing left to distribute.
  const bool row_grows = e.axis == view::Axis::Row && any_grows;
  // Free space ahead of the first child pushes them all to the far end.
  if (e.justify == view::Justify::End && !row_grows) layout->addStretch(1);
  for (std::size_t i = 0; i < e.children.size(); ++i) {
    const auto& child = e.children[i];
    // Stretches go only between children: three children get two, and the outer ones touch the
    // edges.
    if (e.justify == view::Justify::SpaceBetween && i > 0 && !row_grows) layout->addStretch(1);
    QWidget* w = build_element_widget(child, inherited, handlers, box);
    Qt::Alignment align = cross;
    // Centring the content overrides the cross alignment and applies to both axes.
    if (s.centre_content) align = Qt::AlignCenter;
    // Growing children have equal stretch factors; the others have 0 and leave the free space to
    // them.
    layout->addWidget(w, child.style.grow ? 1 : 0, align);
  }
  // Children keep their natural size along the main axis, as flex items do.
  if (e.justify == view::Justify::Start && !row_grows && !s.centre_content) {
    // Left out for centred content, which a stretch at the end would push off centre.
    layout->addStretch(1);
  }
  return box;
}

}  // namespace mirvo::ui
