// mirvo-recorder: the tray application. QApplication is the application thread; the
// command channel wakes its event loop, and every platform interface gets its Linux or
// Qt back end here.
#include <QApplication>
#include <QDBusConnection>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cloud/login/browser_login_flow.h"
#include "cloud/transcriber.h"
#include "core/app.h"
#include "core/command.h"
#include "core/config.h"
#include "core/config_startup.h"
#include "platform/backends.h"
#include "platform/dbus/control_service.h"
#include "platform/linux/permissions.h"
#include "platform/pasting_clipboard.h"
#include "platform/portal/global_shortcuts.h"
#include "platform/session.h"
#include "ui/app_identity.h"
#include "ui/desktop.h"
#include "ui/engine_dialog.h"
#include "ui/login_dialog.h"
#include "ui/onboarding_window.h"
#include "ui/overlay_windows.h"
#include "ui/permission_help.h"
#include "ui/qt_executor.h"
#include "ui/status_menu.h"
#include "ui/tray_fallback.h"

namespace {

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value && std::strcmp(value, "1") == 0;
}

// The session's key taps; a new trigger also goes to the desktop's global shortcut, once
// there is one.
class SessionTaps final : public mirvo::InputTaps {
 public:
  SessionTaps(std::unique_ptr<mirvo::InputTaps> taps,
              const std::unique_ptr<mirvo::portal::GlobalShortcuts>& portal_shortcut)
      : taps_(std::move(taps)), portal_shortcut_(portal_shortcut) {}

  mirvo::Result<std::unique_ptr<mirvo::TapHandle>> install_keyboard_tap(
      std::shared_ptr<mirvo::SharedInputRuntime> runtime) override {
    return taps_->install_keyboard_tap(std::move(runtime));
  }
  mirvo::Result<std::unique_ptr<mirvo::TapHandle>> install_fn_monitor(
      std::shared_ptr<mirvo::SharedInputRuntime> runtime) override {
    return taps_->install_fn_monitor(std::move(runtime));
  }
  void trigger_changed(const mirvo::Trigger& trigger) override {
    taps_->trigger_changed(trigger);
    if (portal_shortcut_) portal_shortcut_->set_trigger(trigger);
  }

 private:
  std::unique_ptr<mirvo::InputTaps> taps_;
  const std::unique_ptr<mirvo::portal::GlobalShortcuts>& portal_shortcut_;
};

int run_application(int argc, char** argv, mirvo::AppConfig config,
                    std::filesystem::path config_path) {
  QApplication app(argc, argv);
  mirvo::ui::apply_app_identity();
  // A tray application: closing the onboarding window must not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  namespace lb = mirvo::linux_backend;
  mirvo::ui::QtStatusLine status(env_flag("MIRVO_TRACE_STATUS"));
  auto microphone = lb::make_microphone();
  mirvo::ui::PermissionHelp permission_help;
  // In a Wayland session the clipboard is held by a connection of the app's own (data
  // control, else XWayland's selection): the app's windows, through XWayland and never
  // focused, could not set it on every desktop. The portal typer pastes through it what the
  // desktop's layout cannot type.
  auto session_clipboard = lb::make_session_clipboard();
  // Typing through the remote desktop portal keeps the user's permission in the file; the
  // application, once running, stores each new token. The permissions' rows name the way the
  // typer chose.
  auto token_sender = std::make_shared<std::optional<mirvo::CommandSender>>();
  auto typing = lb::choose_text_inserter(
      {config.remote_desktop_token,
       [token_sender](const std::string& token) {
         if (*token_sender)
           (void)(*token_sender)->try_send(mirvo::cmd::StoreRemoteDesktopToken{token});
       },
       false, session_clipboard});
  auto text = std::move(typing.inserter);
  // In a Wayland session the desktop's global shortcut, once its portal bound it, is how the
  // trigger arrives: the onboarding's rows ask it, and the taps tell it a new trigger.
  std::unique_ptr<mirvo::portal::GlobalShortcuts> portal_shortcut;
  std::unique_ptr<mirvo::Permissions> permissions;
  permissions = lb::make_session_permissions(
      [&permission_help, &permissions](mirvo::SettingsPane pane, bool granted) {
        permission_help.open(pane, granted, permissions->input_mechanisms());
      },
      [&portal_shortcut]() -> std::optional<std::string> {
        if (!portal_shortcut ||
            portal_shortcut->state() != mirvo::portal::ShortcutPortalState::Bound) {
          return std::nullopt;
        }
        return portal_shortcut->bound_trigger();
      },
      typing.kind);
  auto taps = std::make_unique<SessionTaps>(lb::make_input_taps(), portal_shortcut);
  auto updater = lb::make_updater();
  mirvo::ui::QtOverlayWindows overlays;
  mirvo::ui::QtOnboardingWindows onboarding;
  mirvo::ui::QtLoginDialog login_dialog;
  mirvo::login::BrowserLoginFlow login_flow;
  // Recordings of failed dictations are kept for a retry when there is a place for them.
  const auto failed_folder = mirvo::FailedDictations::default_folder();
  mirvo::cloud::TranscriptionOptions transcription_options;
  transcription_options.keep_failed_in = failed_folder;
  mirvo::cloud::CurlTranscriber transcriber(transcription_options);
  mirvo::ui::QtClipboard qt_clipboard;
  mirvo::Clipboard& clipboard =
      session_clipboard ? static_cast<mirvo::Clipboard&>(*session_clipboard) : qt_clipboard;
  mirvo::ui::QtDesktop desktop(lb::xdg_download_dir);
  mirvo::ui::QtExecutor executor;
  mirvo::ui::QtEngineSettings engine_settings;

  mirvo::Platform platform{
      status,       *microphone, *permissions,          *taps,          overlays,  onboarding,
      login_dialog, login_flow,  transcriber,           *text,          clipboard, *updater,
      desktop,      executor,    mirvo::system_clock(), engine_settings};

  auto recorder = mirvo::launch_application(
      platform, std::move(config), std::move(config_path),
      [](mirvo::CommandSender sender) { mirvo::ui::install_status_menu(std::move(sender)); },
      failed_folder ? std::optional(mirvo::FailedDictations(*failed_folder)) : std::nullopt);
  *token_sender = recorder->sender();
  // `mirvo trigger` and compositor key bindings reach the trigger through the session bus.
  auto control = mirvo::dbus_control::ControlService::start_on_session_bus(
      recorder->input_runtime(), mirvo::system_clock());
  // In a Wayland session the desktop's global shortcut portal, where there is one, delivers
  // the trigger's press and release (the .desktop file's name is the id the portal knows).
  // A connection of its own: the app id must be registered before any other portal call on
  // it, and Qt may already have asked the portal for its settings on the shared one.
  if (lb::detect_session() == lb::SessionKind::Wayland) {
    portal_shortcut = mirvo::portal::GlobalShortcuts::start(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                      QStringLiteral("mirvo-portal-shortcuts")),
        mirvo::ui::kAppId, recorder->config().trigger, recorder->input_runtime(),
        mirvo::system_clock());
    // Bound, rebound or gone: the onboarding's rows are asked again.
    portal_shortcut->set_on_change(
        [sender = recorder->sender()] { (void)sender.try_send(mirvo::cmd::RecheckPermissions{}); });
  }
  mirvo::ui::TrayFallback no_tray(mirvo::ui::status_menu());
  no_tray.start();
  const int code = app.exec();
  // The state goes first: its windows and taps must close while the UI still exists.
  portal_shortcut.reset();
  control.reset();
  recorder.reset();
  return code;
}

mirvo::Status run(int argc, char** argv) {
  auto path = mirvo::config_path();
  if (!path) return mirvo::fail(path.error());
  // An unreadable or invalid file never stops the start; one that does not parse is kept
  // aside before anything could overwrite it.
  mirvo::AppConfig config = mirvo::load_config_at_startup(*path, mirvo::unix_now());
  (void)run_application(argc, argv, std::move(config), *path);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    // Answered without a display: package checks and support scripts run it anywhere.
    std::printf("mirvo-recorder %s (build %s)\n", MIRVO_VERSION_STRING, MIRVO_BUILD_NUMBER);
    return 0;
  }
  // In a Wayland session the UI runs through XWayland, where the overlay can keep its corner,
  // stay on top and never take the focus.
  namespace lb = mirvo::linux_backend;
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  if (auto platform = lb::qt_platform_for(
          lb::detect_session(), chosen ? std::optional<std::string>(chosen) : std::nullopt)) {
    ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
  }
  if (auto result = run(argc, argv); !result) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
