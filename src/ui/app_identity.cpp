/*
 * Builds the window icon from embedded PNG files in four sizes and sets it on the application
 * together with its name and desktop file id.
 */
#include "app_identity.h"

#include <QGuiApplication>

namespace mirvo::ui {

QIcon app_icon() {
  QIcon icon;
  for (int size : {32, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/mirvo-recorder-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

void apply_app_identity() {
  QGuiApplication::setApplicationName(QString::fromLatin1(kAppId));
  QGuiApplication::setApplicationDisplayName(QString::fromLatin1(kAppName));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kAppId));
  QGuiApplication::setWindowIcon(app_icon());
}

}  // namespace mirvo::ui
