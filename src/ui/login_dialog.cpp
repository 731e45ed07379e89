#include "login_dialog.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace mirvo::ui {

bool should_start_browser_login() {
  QMessageBox box;
  box.setObjectName(QStringLiteral("login-prompt"));
  box.setIcon(QMessageBox::Information);
  box.setWindowTitle(QStringLiteral("Mirvo Recorder"));
  box.setText(QString::fromUtf8(kLoginMessage));
  box.setInformativeText(QString::fromUtf8(kLoginInformative));
  box.setTextFormat(Qt::PlainText);
  // Both buttons share one role so the platform's button layout keeps them in the order
  // added instead of reordering by role.
  QPushButton* accept = box.addButton(QString::fromUtf8(kLoginAccept), QMessageBox::ActionRole);
  QPushButton* decline = box.addButton(QString::fromUtf8(kLoginDecline), QMessageBox::ActionRole);
  accept->setObjectName(QStringLiteral("login-accept"));
  decline->setObjectName(QStringLiteral("login-decline"));
  box.setDefaultButton(accept);
  box.setEscapeButton(decline);
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box.show();
  box.raise();
  box.activateWindow();
  box.exec();
  return box.clickedButton() == accept;
}

}  // namespace mirvo::ui
