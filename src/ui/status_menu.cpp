#include "status_menu.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <mutex>

#include "autostart.h"
#include "core/log.h"

namespace mirvo::ui {

namespace {

// A set-once cell: the first writer wins, later writes are dropped.
template <typename T>
class SetOnce {
 public:
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

SetOnce<CommandSender> COMMAND_SENDER;
// The tray item and the menu are kept for the life of the process. Guarded pointers all
// the same, so a reader never sees a dangling object.
QPointer<QMenu> MENU_TARGET;
QPointer<QSystemTrayIcon> STATUS_ITEM;
QPointer<QAction> STATUS_ITEM_TEXT;
QPointer<QAction> AUTOSTART_ITEM;
QPointer<QAction> RETRY_ITEM;

QString retry_title(std::size_t count) {
  return QStringLiteral("Tentar novamente (%1)").arg(static_cast<qulonglong>(count));
}

void send(AppCommand command) {
  if (auto sender = COMMAND_SENDER.get()) (void)sender->try_send(std::move(command));
}

QAction* menu_item(QMenu* menu, const QString& title, void (*action)(), bool enabled) {
  auto* item = new QAction(title, menu);
  item->setShortcut(QKeySequence());
  item->setEnabled(enabled);
  QObject::connect(item, &QAction::triggered, menu, [action] { action(); });
  menu->addAction(item);
  return item;
}

}  // namespace

std::string version_line() {
  return std::string("Mirvo ") + MIRVO_VERSION_STRING + " (build " + MIRVO_BUILD_NUMBER + ")";
}

std::optional<QIcon> load_menu_bar_icon(const QString& base) {
  const QPixmap one(base + QStringLiteral(".png"));
  if (one.isNull()) return std::nullopt;
  QIcon icon;
  icon.addPixmap(one);
  const QPixmap two(base + QStringLiteral("@2x.png"));
  if (!two.isNull()) {
    QPixmap hi = two;
    hi.setDevicePixelRatio(2.0);
    icon.addPixmap(hi);
  }
  return icon;
}

QIcon text_icon(const QString& text) {
  QPixmap pixmap(72, 36);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QFont font = painter.font();
  font.setPixelSize(18);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, text);
  painter.end();
  return QIcon(pixmap);
}

void install_status_menu(std::optional<CommandSender> sender) {
  if (sender) COMMAND_SENDER.set(std::move(*sender));
  // The tray exists once per process: a second call must not add a second icon.
  if (STATUS_ITEM) return;

  // Like the tray item, the menu lives for the rest of the process.
  auto* menu = new QMenu();
  MENU_TARGET = menu;
  menu->setObjectName(QStringLiteral("mirvo-status-menu"));

  // No parent: a tray icon deleted as a child of the application object would outlive the
  // widget machinery it needs. The icon is hidden when the application quits.
  auto* item = new QSystemTrayIcon();
  STATUS_ITEM = item;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, item, &QSystemTrayIcon::hide);
  const QString name = QStringLiteral("Mirvo");
  if (auto icon = load_menu_bar_icon()) {
    item->setIcon(*icon);
  } else {
    item->setIcon(text_icon(name));
  }
  item->setToolTip(name);

  STATUS_ITEM_TEXT = menu_item(menu, QStringLiteral("Pronto"), menu::noop, false);
  menu->addSeparator();
  menu_item(menu, QStringLiteral("Entrar na plataforma"), menu::login, true);
  menu_item(menu, QStringLiteral("Sair da conta"), menu::logout, true);
  menu_item(menu, QStringLiteral("Mecanismo de transcrição..."), menu::open_engine_settings, true);
  menu->addSeparator();
  menu_item(menu, QStringLiteral("Testar gravação (3s)"), menu::test_recording, true);
  RETRY_ITEM = menu_item(menu, retry_title(0), menu::retry_dictation, false);
  menu->addSeparator();
  menu_item(menu, QStringLiteral("Abrir onboarding"), menu::open_onboarding, true);
  menu->addSeparator();
  menu_item(menu, QStringLiteral("Configurar atalho..."), menu::capture_shortcut, true);
  menu_item(menu, QStringLiteral("Resetar para Fn"), menu::reset_trigger, true);
  menu->addSeparator();
  menu_item(menu, QStringLiteral("Pedir permissões"), menu::request_permissions, true);
  menu_item(menu, QStringLiteral("Abrir Downloads"), menu::open_downloads, true);
  AUTOSTART_ITEM =
      menu_item(menu, QStringLiteral("Abrir ao iniciar sessão"), menu::toggle_autostart, true);
  AUTOSTART_ITEM->setCheckable(true);
  AUTOSTART_ITEM->setChecked(autostart_enabled());
  // The file is the setting, and the user may change it elsewhere: read it on every opening.
  QObject::connect(menu, &QMenu::aboutToShow, AUTOSTART_ITEM,
                   [] { AUTOSTART_ITEM->setChecked(autostart_enabled()); });
  menu->addSeparator();
  menu_item(menu, QStringLiteral("Verificar atualizações..."), menu::check_for_updates, true);
  menu_item(menu, QString::fromStdString(version_line()), menu::noop, false);
  menu->addSeparator();
  menu_item(menu, QStringLiteral("Sair"), menu::quit, true);

  item->setContextMenu(menu);
  // A left click opens the menu too, as a menu-bar item does.
  QObject::connect(item, &QSystemTrayIcon::activated, menu,
                   [menu](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());
                   });
  item->show();
}

void set_status(const std::string& text) {
  if (!STATUS_ITEM_TEXT) return;
  // A lone "&" would otherwise turn into a keyboard mnemonic and vanish from the line.
  STATUS_ITEM_TEXT->setText(QString::fromStdString(text).replace(u'&', QStringLiteral("&&")));
}

void set_retry_count(std::size_t count) {
  if (!RETRY_ITEM) return;
  RETRY_ITEM->setText(retry_title(count));
  RETRY_ITEM->setEnabled(count > 0);
}

void notify(const std::string& title, const std::string& body) {
  if (!STATUS_ITEM) return;
  STATUS_ITEM->showMessage(QString::fromStdString(title), QString::fromStdString(body),
                           QSystemTrayIcon::Warning);
}

QSystemTrayIcon* status_item() { return STATUS_ITEM.data(); }
QMenu* status_menu() { return MENU_TARGET.data(); }
QAction* status_line_item() { return STATUS_ITEM_TEXT.data(); }
QAction* autostart_item() { return AUTOSTART_ITEM.data(); }
QAction* retry_item() { return RETRY_ITEM.data(); }

namespace menu {
void login() { send(cmd::Login{}); }
void logout() { send(cmd::Logout{}); }
void open_engine_settings() { send(cmd::OpenEngineSettings{}); }
void test_recording() { send(cmd::TestRecording{}); }
void retry_dictation() { send(cmd::RetryDictation{}); }
void open_onboarding() { send(cmd::ShowOnboarding{}); }
void capture_shortcut() { send(cmd::CaptureShortcut{}); }
void reset_trigger() { send(cmd::ResetTriggerToFn{}); }
void request_permissions() { send(cmd::RequestPermissions{}); }
void open_downloads() { send(cmd::OpenDownloads{}); }
void check_for_updates() { send(cmd::CheckForUpdates{}); }
void quit() { send(cmd::Quit{}); }
void noop() {}
void toggle_autostart() {
  if (!AUTOSTART_ITEM) return;
  // Qt has already flipped the check mark: it holds what the user asked for.
  const bool wanted = AUTOSTART_ITEM->isChecked();
  if (auto done = set_autostart(wanted, QCoreApplication::applicationFilePath()); !done) {
    log_line("failed to change start at login: " + done.error());
  }
  AUTOSTART_ITEM->setChecked(autostart_enabled());
}
}  // namespace menu

void QtStatusLine::set_status(const std::string& text) {
  ui::set_status(text);
  if (trace_) log_line("status: " + text);
}

void QtStatusLine::set_retry_count(std::size_t count) {
  ui::set_retry_count(count);
  if (trace_) log_line("retry: " + std::to_string(count));
}

void QtStatusLine::notify(const std::string& title, const std::string& body) {
  ui::notify(title, body);
  if (trace_) log_line("notification: " + title + ": " + body);
}

}  // namespace mirvo::ui
