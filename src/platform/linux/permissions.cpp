#include "permissions.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include "core/log.h"
#include "platform/evdev/event_reader.h"
#include "platform/evdev/key_reader.h"
#include "platform/portal/portal_request.h"
#include "platform/portal/remote_desktop_typer.h"
#include "platform/session.h"
#include "platform/wayland/globals.h"
#include "platform/x11/display.h"

namespace mirvo::linux_backend {

namespace {

// How long the portal may take to say whether it offers remote desktops.
constexpr int kPortalProbeTimeoutMs = 3000;

// What both sessions' pages share: the order "Pedir permissões" goes through, and a pane
// that is either opened by the UI (told whether its part is granted) or explained in the log.
class LinuxPermissions : public Permissions {
 public:
  explicit LinuxPermissions(PaneOpener open_pane) : open_pane_(std::move(open_pane)) {}

  // Nothing to ask for: access follows from a capture device being present.
  void request_microphone() override { open_settings_pane(SettingsPane::Microphone); }

  void request_all() override {
    request_microphone();
    request_listen_event_access();
    open_settings_pane(SettingsPane::InputMonitoring);
    request_accessibility_access();
    open_settings_pane(SettingsPane::Accessibility);
  }

  void open_settings_pane(SettingsPane pane) override {
    if (open_pane_) {
      const bool granted = pane == SettingsPane::Accessibility     ? types_directly()
                           : pane == SettingsPane::InputMonitoring ? reads_keys_directly()
                                                                   : true;
      open_pane_(pane, granted);
      return;
    }
    if (pane == SettingsPane::Microphone) {
      log_line(
          "no microphone settings pane on Linux: recording needs a capture device; "
          "choose the default input in the sound settings");
      return;
    }
    explain_pane(pane);
  }

 protected:
  // Whether text is typed and keys are read without a fallback.
  virtual bool types_directly() = 0;
  virtual bool reads_keys_directly() = 0;
  // Without a UI to open it: what the Accessibility or Input Monitoring pane would say.
  virtual void explain_pane(SettingsPane pane) = 0;

 private:
  PaneOpener open_pane_;
};

class X11Permissions final : public LinuxPermissions {
 public:
  explicit X11Permissions(PaneOpener open_pane) : LinuxPermissions(std::move(open_pane)) {}

  bool accessibility_trusted() override { return probe().xtest; }

  bool request_accessibility_access() override {
    const bool trusted = accessibility_trusted();
    if (!trusted) {
      log_line(
          "cannot type text: the X server has no XTest extension; start it with XTest "
          "enabled (Xwayland and Xorg have it unless disabled)");
    }
    return trusted;
  }

  bool listen_event_access() override { return probe().xinput2; }

  void request_listen_event_access() override {
    if (!listen_event_access()) {
      log_line("cannot read the keyboard: the X server has no XInput 2 extension");
    }
  }

 protected:
  bool types_directly() override { return probe().xtest; }
  bool reads_keys_directly() override { return probe().xinput2; }
  void explain_pane(SettingsPane pane) override {
    if (pane == SettingsPane::Accessibility) {
      log_line(
          "no Accessibility settings pane on Linux: typing needs the XTest extension "
          "of the X server");
    } else {
      log_line(
          "no Input Monitoring settings pane on Linux: the shortcut needs XInput 2; "
          "the Fn key needs read access to the keyboard's /dev/input/event* device "
          "(the \"input\" group)");
    }
  }

 private:
  struct Probe {
    bool xtest = false;
    bool xinput2 = false;
  };

  // The extensions of a display do not change while it runs: probe once it opens.
  Probe probe() {
    if (!probed_) {
      if (auto d = open_display()) {
        probe_ = {has_xtest(d.get()), has_xinput2(d.get())};
        probed_ = true;
      }
    }
    return probe_;
  }

  Probe probe_;
  bool probed_ = false;
};

class WaylandPermissions final : public LinuxPermissions {
 public:
  WaylandPermissions(PaneOpener open_pane, WaylandProbes probes)
      : LinuxPermissions(std::move(open_pane)), probes_(std::move(probes)) {}

  // The clipboard takes the text when nothing can type it: refusing to record would lose
  // the dictation for nothing.
  bool accessibility_trusted() override { return true; }

  bool request_accessibility_access() override {
    switch (typing()) {
      case TypingMechanism::RemoteDesktopPortal:
        log_line(
            "typing into Wayland windows through the desktop's remote desktop portal: the "
            "desktop may ask at start whether the app may control the keyboard");
        break;
      case TypingMechanism::Clipboard:
        log_line(
            "cannot type into Wayland windows: the compositor offers no virtual keyboard "
            "(zwp_virtual_keyboard_v1) and the desktop portal no remote desktop; dictated text "
            "goes to the clipboard");
        break;
      default: break;
    }
    return true;
  }

  // A compositor binding reaches the application without reading any key.
  bool listen_event_access() override { return true; }

  void request_listen_event_access() override {
    InputMechanisms mechanisms;
    shortcut(mechanisms);
    if (mechanisms.shortcut == ShortcutMechanism::GlobalShortcutsPortal) {
      log_line(mechanisms.portal_trigger.empty()
                   ? std::string("the desktop's global shortcut has no key yet: choose one in the "
                                 "desktop's shortcut settings")
                   : "the desktop's global shortcut is " + mechanisms.portal_trigger +
                         "; change it in the desktop's shortcut settings");
    } else if (mechanisms.shortcut == ShortcutMechanism::CompositorBinding) {
      log_line(
          "cannot read keys in this Wayland session: no keyboard in /dev/input is readable; "
          "bind the shortcut in the compositor to `mirvo trigger press` and `mirvo trigger "
          "release`");
    }
  }

  InputMechanisms input_mechanisms() override {
    InputMechanisms mechanisms;
    mechanisms.typing = typing();
    shortcut(mechanisms);
    return mechanisms;
  }

 protected:
  bool types_directly() override { return typing() != TypingMechanism::Clipboard; }
  bool reads_keys_directly() override {
    InputMechanisms mechanisms;
    shortcut(mechanisms);
    return mechanisms.shortcut != ShortcutMechanism::CompositorBinding;
  }
  void explain_pane(SettingsPane pane) override {
    if (pane == SettingsPane::Accessibility) {
      request_accessibility_access();
    } else {
      request_listen_event_access();
    }
  }

 private:
  // What a compositor offers does not change while it runs: asked until it answers once.
  bool virtual_keyboard() {
    if (!virtual_keyboard_ && probes_.virtual_keyboard) {
      if (auto offered = probes_.virtual_keyboard()) virtual_keyboard_ = *offered;
    }
    return virtual_keyboard_.value_or(false);
  }

  // The typer's order: the virtual keyboard, the remote desktop portal, the clipboard.
  TypingMechanism typing() {
    if (virtual_keyboard()) return TypingMechanism::VirtualKeyboard;
    return remote_desktop() ? TypingMechanism::RemoteDesktopPortal : TypingMechanism::Clipboard;
  }

  // The shortcut's: the desktop's global shortcut once bound, the keyboards in /dev/input,
  // the compositor's binding.
  void shortcut(InputMechanisms& mechanisms) {
    if (auto bound = probes_.shortcut_portal ? probes_.shortcut_portal() : std::nullopt) {
      mechanisms.shortcut = ShortcutMechanism::GlobalShortcutsPortal;
      mechanisms.portal_trigger = std::move(*bound);
    } else {
      mechanisms.shortcut =
          readable_keyboard() ? ShortcutMechanism::Evdev : ShortcutMechanism::CompositorBinding;
    }
  }

  // Like the compositor, the portal is asked until it answers once: the typer chose its way
  // at start and keeps it.
  bool remote_desktop() {
    if (!remote_desktop_ && probes_.remote_desktop) {
      if (auto offered = probes_.remote_desktop()) remote_desktop_ = *offered;
    }
    return remote_desktop_.value_or(false);
  }

  // Access to the devices changes when the user joins a group or a udev rule is added:
  // asked every time.
  bool readable_keyboard() { return probes_.readable_keyboard && probes_.readable_keyboard(); }

  WaylandProbes probes_;
  std::optional<bool> virtual_keyboard_;
  std::optional<bool> remote_desktop_;
};

}  // namespace

std::unique_ptr<Permissions> make_x11_permissions(PaneOpener open_pane) {
  return std::make_unique<X11Permissions>(std::move(open_pane));
}

bool has_readable_keyboard(const std::filesystem::path& dir) {
  // The same test the key reader makes, so this row and the reader never disagree.
  return !open_input_devices(is_keyboard_device, dir).empty();
}

Result<bool> portal_offers_remote_desktop(const std::string& bus_address) {
  // A connection of its own, closed again: nothing else of the app's is said on it.
  const QString name = QStringLiteral("mirvo-remote-desktop-probe");
  bool offered = false;
  std::optional<std::string> error;
  {
    QDBusConnection bus =
        bus_address.empty()
            ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
            : QDBusConnection::connectToBus(QString::fromStdString(bus_address), name);
    if (!bus.isConnected()) {
      error = "no session bus: " + bus.lastError().message().toStdString();
    } else {
      QDBusMessage get = QDBusMessage::createMethodCall(
          QString::fromLatin1(portal::kPortalService), QString::fromLatin1(portal::kPortalPath),
          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
      get.setArguments(
          {QString::fromLatin1(portal::kRemoteDesktopInterface), QStringLiteral("version")});
      get.setAutoStartService(true);
      const QDBusMessage reply = bus.call(get, QDBus::Block, kPortalProbeTimeoutMs);
      if (reply.type() == QDBusMessage::ReplyMessage) {
        offered = true;
      } else {
        // No portal, or one without the interface, is an answer; silence is not.
        const QDBusError::ErrorType type = QDBusError(reply).type();
        if (type == QDBusError::NoReply || type == QDBusError::Timeout ||
            type == QDBusError::TimedOut || type == QDBusError::Disconnected) {
          error = "the desktop portal did not answer: " + reply.errorMessage().toStdString();
        }
      }
    }
  }
  QDBusConnection::disconnectFromBus(name);
  if (error) return fail(*error);
  return offered;
}

WaylandProbes session_probes(ShortcutPortalProbe shortcut_portal) {
  WaylandProbes probes;
  probes.virtual_keyboard = []() -> Result<bool> {
    auto globals = compositor_globals();
    if (!globals) return fail(globals.error());
    return offers_virtual_keyboard(*globals);
  };
  probes.readable_keyboard = [] { return has_readable_keyboard(); };
  // The typer talks to the portal only with a Qt application, and so does the probe.
  probes.remote_desktop = []() -> Result<bool> {
    if (!QCoreApplication::instance()) return false;
    return portal_offers_remote_desktop();
  };
  probes.shortcut_portal = std::move(shortcut_portal);
  return probes;
}

std::unique_ptr<Permissions> make_wayland_permissions(PaneOpener open_pane, WaylandProbes probes) {
  return std::make_unique<WaylandPermissions>(std::move(open_pane), std::move(probes));
}

std::unique_ptr<Permissions> make_session_permissions(PaneOpener open_pane,
                                                      ShortcutPortalProbe shortcut_portal,
                                                      std::optional<TypingMechanism> typing) {
  if (detect_session() == SessionKind::Wayland) {
    WaylandProbes probes = session_probes(std::move(shortcut_portal));
    if (typing) {
      const TypingMechanism chosen = *typing;
      probes.virtual_keyboard = [chosen]() -> Result<bool> {
        return chosen == TypingMechanism::VirtualKeyboard;
      };
      probes.remote_desktop = [chosen]() -> Result<bool> {
        return chosen == TypingMechanism::RemoteDesktopPortal;
      };
    }
    return make_wayland_permissions(std::move(open_pane), std::move(probes));
  }
  return make_x11_permissions(std::move(open_pane));
}

}  // namespace mirvo::linux_backend
