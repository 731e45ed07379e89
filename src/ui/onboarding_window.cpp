/*
 * Shows the onboarding pages and keeps them in step with the application's snapshot. The model
 * decides what to display; a new snapshot or a page change makes rebuild() render it into a fresh
 * widget tree. Button clicks become commands on the sender or page changes in the model. The
 * application holds a handle whose guarded pointer turns null once the window is deleted.
 */
#include "onboarding_window.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "element_widgets.h"
#include "qt_canvas.h"

namespace mirvo::ui {

OnboardingWidget::OnboardingWidget(const OnboardingSnapshot& snapshot, CommandSender sender,
                                   QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      model_(snapshot),
      sender_(std::move(sender)) {
  setObjectName(QStringLiteral("onboarding-window"));
  // The user closing the window ends it for good: the application notices on its next
  // refresh and opens a new one when asked.
  setAttribute(Qt::WA_DeleteOnClose, true);
  setWindowTitle(QStringLiteral("Mirvo Recorder"));
  setFixedSize(view::kOnboardingWidth, view::kOnboardingHeight);
  QFont root_font = font();
  root_font.setPixelSize(static_cast<int>(view::kRem));
  setFont(root_font);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, to_qcolor(view::kWindowBackground));
  setPalette(palette);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

void OnboardingWidget::update_snapshot(const OnboardingSnapshot& snapshot) {
  model_.update_snapshot(snapshot);
  rebuild();
}

void OnboardingWidget::on_page_button(view::PageButton button) {
  // The model may ask for a command, a page change, both or neither. The command goes out before
  // the page is rebuilt.
  const view::PageButtonOutcome outcome = model_.press(button);
  if (outcome.send) (void)sender_.try_send(*outcome.send);
  if (outcome.page_changed) rebuild();
}

void OnboardingWidget::rebuild() {
  // content_ is null on the first call, from the constructor. Later, hiding takes the old page out
  // of the layout at once, while its deletion waits for the event loop.
  if (content_) {
    // The old page may be the one whose button is being clicked right now.
    content_->hide();
    content_->deleteLater();
  }
  ElementHandlers handlers;
  // Copied so that the handler does not depend on this widget.
  CommandSender sender = sender_;
  handlers.command = [sender](const AppCommand& command) { (void)sender.try_send(command); };
  handlers.page = [this](view::PageButton button) { on_page_button(button); };
  QWidget* content = build_element_widget(model_.render(), InheritedStyle{}, handlers, this);
  content->setObjectName(QStringLiteral("onboarding-root"));
  layout()->addWidget(content);
  content_ = content;
  update();
}

QtOnboardingWindow::~QtOnboardingWindow() {
  if (widget_) {
    // Hidden first because deleteLater() acts only once the event loop runs.
    widget_->hide();
    widget_->deleteLater();
  }
}

bool QtOnboardingWindow::update_snapshot(const OnboardingSnapshot& snapshot) {
  // False tells the caller that the window was closed and this handle is of no more use.
  if (!widget_ || !widget_->isVisible()) return false;
  widget_->update_snapshot(snapshot);
  return true;
}

bool QtOnboardingWindow::activate() {
  if (!widget_ || !widget_->isVisible()) return false;
  // Clears only the minimized flag; raising alone would not restore the window.
  widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
  widget_->show();
  widget_->raise();
  widget_->activateWindow();
  return true;
}

Result<std::unique_ptr<OnboardingWindow>> QtOnboardingWindows::open(
    const OnboardingSnapshot& snapshot, CommandSender sender) {
  // Qt widgets cannot be created without an application object.
  if (!qApp) return fail("no UI application");
  auto* widget = new OnboardingWidget(snapshot, std::move(sender));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Centres within the available area, which leaves out panels and docks. Without a screen the
    // position is left to the system.
    QRect client(QPoint(0, 0), widget->size());
    client.moveCenter(screen->availableGeometry().center());
    widget->setGeometry(client);
  }
  widget->show();
  widget->raise();
  widget->activateWindow();
  return std::unique_ptr<OnboardingWindow>(std::make_unique<QtOnboardingWindow>(widget));
}

}  // namespace mirvo::ui
