/*
 * Turns starting at login on and off by writing or removing one desktop entry. Reading and
 * changing the setting both go through autostart_file, so they agree on the path, and nothing is
 * cached between calls.
 */
#include "autostart.h"

#include <QSaveFile>
#include <cstdlib>
#include <system_error>

#include "app_identity.h"
#include "core/config.h"

namespace mirvo::ui {

namespace {

// Exec= takes a command line: a path with anything beyond these characters is quoted, with
// the characters that stay special inside quotes escaped; then the value itself escapes
// its backslashes.
QString exec_value(const QString& executable) {
  // An empty path is not plain and comes out as a pair of quotes. The test against 127 is needed
  // because isLetterOrNumber also accepts letters such as é.
  bool plain = !executable.isEmpty();
  for (QChar c : executable) {
    if (!(c.isLetterOrNumber() || QStringLiteral("/._+-").contains(c)) || c.unicode() > 127) {
      plain = false;
    }
  }
  if (plain) return executable;
  QString quoted = QStringLiteral("\"");
  for (QChar c : executable) {
    if (QStringLiteral("\"`$\\").contains(c)) quoted += QLatin1Char('\\');
    quoted += c;
  }
  quoted += QLatin1Char('"');
  // Doubles the backslashes added above too: /a$b is first quoted as "/a\$b" and ends up as
  // "/a\\$b".
  return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

}  // namespace

std::optional<std::filesystem::path> autostart_file() {
  const std::string name = std::string(kAppId) + ".desktop";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative value is ignored in favour of ~/.config.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "autostart" / name;
  auto home = home_directory();
  if (!home) return std::nullopt;
  return *home / ".config" / "autostart" / name;
}

bool autostart_enabled() {
  auto file = autostart_file();
  std::error_code ec;
  // With the error code overload a failed lookup does not throw and reads as off.
  return file && std::filesystem::is_regular_file(*file, ec);
}

std::string autostart_entry(const QString& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(kAppName) +
         "\n"
         "Exec=" +
         exec_value(executable).toStdString() +
         "\n"
         "Icon=" +
         std::string(kAppId) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status set_autostart(bool enabled, const QString& executable) {
  auto file = autostart_file();
  if (!file) return fail("no home directory for the autostart entry");
  std::error_code ec;
  if (!enabled) {
    // Removing a file that does not exist sets no error, so switching off twice succeeds.
    std::filesystem::remove(*file, ec);
    if (ec) return fail("could not remove " + file->string() + ": " + ec.message());
    return {};
  }
  // Folders that already exist are no error either.
  std::filesystem::create_directories(file->parent_path(), ec);
  if (ec) return fail("could not create " + file->parent_path().string() + ": " + ec.message());
  // Written whole or not at all.
  QSaveFile out(QString::fromStdString(file->string()));
  const std::string text = autostart_entry(executable);
  // The steps run in order and stop at the first failure. The data goes to a temporary file, and
  // only commit puts it in place of the entry, so a failed or short write leaves an earlier entry
  // as it was.
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !out.commit()) {
    return fail("could not write " + file->string() + ": " + out.errorString().toStdString());
  }
  return {};
}

}  // namespace mirvo::ui
