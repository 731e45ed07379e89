#include "tray_fallback.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "app_identity.h"
#include "core/log.h"

namespace mirvo::ui {

namespace {

// Menu titles escape "&" as "&&"; labels show text as it is.
QString plain(const QAction* action) {
  return action->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
}

QWidget* mirror(QAction* action, QWidget* parent) {
  if (action->isCheckable()) {
    auto* box = new QCheckBox(action->text(), parent);
    box->setFocusPolicy(Qt::NoFocus);
    box->setChecked(action->isChecked());
    // The item decides (and may refuse): the box follows the item, not the other way round.
    QObject::connect(box, &QCheckBox::clicked, action, [action] { action->trigger(); });
    QObject::connect(action, &QAction::changed, box, [box, action] {
      box->setChecked(action->isChecked());
      box->setVisible(action->isVisible());
    });
    return box;
  }
  auto* button = new QPushButton(action->text(), parent);
  button->setObjectName(QStringLiteral("fallback-") + plain(action));
  button->setAutoDefault(false);
  // Only a click presses it: when this window has the focus during a dictation, the typed
  // text (a space, a newline) must not press whatever button holds the keyboard focus.
  button->setFocusPolicy(Qt::NoFocus);
  QObject::connect(button, &QPushButton::clicked, action, [action] { action->trigger(); });
  QObject::connect(action, &QAction::changed, button, [button, action] {
    button->setText(action->text());
    button->setEnabled(action->isEnabled());
    button->setVisible(action->isVisible());
  });
  return button;
}

}  // namespace

TrayFallbackWindow::TrayFallbackWindow(QMenu* menu) : QWidget(nullptr, Qt::Window) {
  setObjectName(QStringLiteral("tray-fallback"));
  setWindowTitle(QString::fromLatin1(kAppName));
  setAttribute(Qt::WA_DeleteOnClose, true);
  auto* layout = new QVBoxLayout(this);
  auto* status = new QLabel(this);
  status->setObjectName(QStringLiteral("fallback-status"));
  status->setTextFormat(Qt::PlainText);
  QFont bold = status->font();
  bold.setBold(true);
  status->setFont(bold);
  layout->addWidget(status);
  auto* hint = new QLabel(QString::fromUtf8(kNoTrayHint), this);
  hint->setObjectName(QStringLiteral("fallback-hint"));
  hint->setWordWrap(true);
  layout->addWidget(hint);

  auto* grid = new QGridLayout();
  layout->addLayout(grid);
  auto* footer = new QLabel(this);
  footer->setObjectName(QStringLiteral("fallback-version"));
  footer->setEnabled(false);

  bool first = true;
  int cell = 0;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    if (first) {  // the status line
      first = false;
      status->setText(plain(action));
      QObject::connect(action, &QAction::changed, status,
                       [status, action] { status->setText(plain(action)); });
      continue;
    }
    if (!action->isEnabled()) {  // the version line
      footer->setText(plain(action));
      continue;
    }
    QWidget* w = mirror(action, this);
    w->setVisible(action->isVisible());
    grid->addWidget(w, cell / 2, cell % 2);
    ++cell;
  }
  layout->addWidget(footer);
}

void TrayFallbackWindow::closeEvent(QCloseEvent* event) {
  // Without a tray this window is the application's only presence: it stays reachable.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    event->ignore();
    showMinimized();
    return;
  }
  QWidget::closeEvent(event);
}

TrayFallback::~TrayFallback() {
  delete timer_.data();
  if (window_) window_->deleteLater();
}

void TrayFallback::start(std::chrono::milliseconds grace) {
  if (timer_ || window_) return;
  auto* timer = new QTimer();
  timer->setSingleShot(true);
  timer_ = timer;
  QObject::connect(timer, &QTimer::timeout, timer, [this, timer] {
    timer->deleteLater();
    if (QSystemTrayIcon::isSystemTrayAvailable() || !menu_) return;
    log_line("no system tray: showing the Mirvo Recorder window instead");
    window_ = new TrayFallbackWindow(menu_);
    // It appears on its own a few seconds after start: the focus stays where the user is.
    window_->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window_->show();
  });
  timer->start(grace);
}

}  // namespace mirvo::ui
