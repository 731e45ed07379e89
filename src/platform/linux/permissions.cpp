#include "permissions.h"

#include "core/log.h"
#include "platform/evdev/event_reader.h"
#include "platform/evdev/key_reader.h"
#include "platform/session.h"
#include "platform/wayland/globals.h"
#include "platform/x11/display.h"

namespace mirvo::linux_backend {

namespace {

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
    if (!virtual_keyboard()) {
      log_line(
          "cannot type into Wayland windows: the compositor offers no virtual keyboard "
          "(zwp_virtual_keyboard_v1); dictated text goes to the clipboard");
    }
    return true;
  }

  // A compositor binding reaches the application without reading any key.
  bool listen_event_access() override { return true; }

  void request_listen_event_access() override {
    if (!readable_keyboard()) {
      log_line(
          "cannot read keys in this Wayland session: no keyboard in /dev/input is readable; "
          "bind the shortcut in the compositor to `mirvo trigger press` and `mirvo trigger "
          "release`");
    }
  }

  InputMechanisms input_mechanisms() override {
    return {virtual_keyboard() ? TypingMechanism::VirtualKeyboard : TypingMechanism::Clipboard,
            readable_keyboard() ? ShortcutMechanism::Evdev : ShortcutMechanism::CompositorBinding};
  }

 protected:
  bool types_directly() override { return virtual_keyboard(); }
  bool reads_keys_directly() override { return readable_keyboard(); }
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

  // Access to the devices changes when the user joins a group or a udev rule is added:
  // asked every time.
  bool readable_keyboard() { return probes_.readable_keyboard && probes_.readable_keyboard(); }

  WaylandProbes probes_;
  std::optional<bool> virtual_keyboard_;
};

}  // namespace

std::unique_ptr<Permissions> make_x11_permissions(PaneOpener open_pane) {
  return std::make_unique<X11Permissions>(std::move(open_pane));
}

bool has_readable_keyboard(const std::filesystem::path& dir) {
  // The same test the key reader makes, so this row and the reader never disagree.
  return !open_input_devices(is_keyboard_device, dir).empty();
}

WaylandProbes session_probes() {
  WaylandProbes probes;
  probes.virtual_keyboard = []() -> Result<bool> {
    auto globals = compositor_globals();
    if (!globals) return fail(globals.error());
    return offers_virtual_keyboard(*globals);
  };
  probes.readable_keyboard = [] { return has_readable_keyboard(); };
  return probes;
}

std::unique_ptr<Permissions> make_wayland_permissions(PaneOpener open_pane, WaylandProbes probes) {
  return std::make_unique<WaylandPermissions>(std::move(open_pane), std::move(probes));
}

std::unique_ptr<Permissions> make_session_permissions(PaneOpener open_pane) {
  if (detect_session() == SessionKind::Wayland) {
    return make_wayland_permissions(std::move(open_pane));
  }
  return make_x11_permissions(std::move(open_pane));
}

}  // namespace mirvo::linux_backend
