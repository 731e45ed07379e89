#pragma once
// The tray icon and its menu: the application's only permanent presence on screen.
// Every item only sends its command; the first line shows the application's status.
#include <QIcon>
#include <optional>
#include <string>

#include "core/channel.h"
#include "core/platform.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace mirvo::ui {

// Builds the tray icon and the menu, once per process. The sender goes into a set-once
// slot: the first one given is kept, later ones are dropped.
void install_status_menu(std::optional<CommandSender> sender);
// Replaces the status line's title. Does nothing before install_status_menu.
void set_status(const std::string& text);
// "Tentar novamente (N)", enabled when N > 0. Does nothing before install_status_menu.
void set_retry_count(std::size_t count);
// Shows a desktop notification from the tray icon. Does nothing before install_status_menu.
void notify(const std::string& title, const std::string& body);

// The installed pieces (null before install_status_menu).
QSystemTrayIcon* status_item();
QMenu* status_menu();
QAction* status_line_item();
// "Abrir ao iniciar sessão": checked while the autostart entry exists.
QAction* autostart_item();
QAction* retry_item();

// "Mirvo <version> (build <number>)", fixed when the application is built.
std::string version_line();

// The tray icon drawn for 18 x 18 (and 36 x 36 for 2x screens), or none when the
// image files under `base` (without ".png") cannot be loaded.
std::optional<QIcon> load_menu_bar_icon(const QString& base = QStringLiteral(":/MenuBarIcon"));
// What the tray shows when the icon cannot be loaded: the name as text.
QIcon text_icon(const QString& text);

// The menu's actions; each sends its command, if a sender is installed, without waiting.
namespace menu {
void login();
void logout();
void open_engine_settings();
void test_recording();
void retry_dictation();
void open_onboarding();
void capture_shortcut();
void reset_trigger();
void request_permissions();
void open_downloads();
void check_for_updates();
void quit();
void noop();
// Writes or removes the autostart entry to match the item's new check mark.
void toggle_autostart();
}  // namespace menu

// The StatusLine of the platform seam. With `trace` set every change is also written to
// standard error as "status: <text>" (MIRVO_TRACE_STATUS=1).
class QtStatusLine final : public StatusLine {
 public:
  explicit QtStatusLine(bool trace = false) : trace_(trace) {}
  void set_status(const std::string& text) override;
  void set_retry_count(std::size_t count) override;
  void notify(const std::string& title, const std::string& body) override;

 private:
  bool trace_;
};

}  // namespace mirvo::ui
