/*
 * Carries out desktop requests through Qt: opening addresses and folders, finding Downloads,
 * quitting and setting the clipboard. Failures to open something are written to the log and not
 * returned to the caller.
 */
#include "desktop.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QUrl>

#include "core/config.h"
#include "core/log.h"

namespace mirvo::ui {

void QtDesktop::open_url(const std::string& url) {
  // Strict parsing: a URL that does not parse is not handed to the system's opener.
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid()) {
    // The address itself is left out of the log, unlike the folder path in open_folder.
    log_line("failed to open url: invalid url");
    return;
  }
  if (!QDesktopServices::openUrl(parsed)) log_line("failed to open url: no handler");
}

void QtDesktop::open_folder(const std::filesystem::path& folder) {
  // Building the URL from a local path escapes characters such as # that would otherwise split it.
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(folder.string()));
  if (!QDesktopServices::openUrl(url)) log_line("failed to open folder: " + folder.string());
}

std::optional<std::filesystem::path> QtDesktop::downloads_folder() {
  // A lookup given to the constructor decides alone: when it finds nothing, neither fallback below
  // is tried.
  if (downloads_) return downloads_();
  const QString xdg = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!xdg.isEmpty()) return std::filesystem::path(xdg.toStdString());
  auto home = home_directory();
  if (!home) return std::nullopt;
  return *home / "Downloads";
}

void QtDesktop::quit() { QCoreApplication::quit(); }

void QtClipboard::set_text(const std::string& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->setText(QString::fromStdString(text));
  }
}

}  // namespace mirvo::ui
