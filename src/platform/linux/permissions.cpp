#include "permissions.h"

#include "core/log.h"
#include "platform/x11/display.h"

namespace mirvo::linux_backend {

namespace {

class X11Permissions final : public Permissions {
 public:
  explicit X11Permissions(PaneOpener open_pane) : open_pane_(std::move(open_pane)) {}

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

  void request_microphone() override {
    // Nothing to ask for: access follows from a capture device being present.
    open_settings_pane(SettingsPane::Microphone);
  }

  void request_all() override {
    request_microphone();
    request_listen_event_access();
    open_settings_pane(SettingsPane::InputMonitoring);
    request_accessibility_access();
    open_settings_pane(SettingsPane::Accessibility);
  }

  void open_settings_pane(SettingsPane pane) override {
    if (open_pane_) {
      const bool granted = pane == SettingsPane::Accessibility     ? probe().xtest
                           : pane == SettingsPane::InputMonitoring ? probe().xinput2
                                                                   : true;
      open_pane_(pane, granted);
      return;
    }
    switch (pane) {
      case SettingsPane::Microphone:
        log_line(
            "no microphone settings pane on Linux: recording needs a capture device; "
            "choose the default input in the sound settings");
        break;
      case SettingsPane::Accessibility:
        log_line(
            "no Accessibility settings pane on Linux: typing needs the XTest extension "
            "of the X server");
        break;
      case SettingsPane::InputMonitoring:
        log_line(
            "no Input Monitoring settings pane on Linux: the shortcut needs XInput 2; "
            "the Fn key needs read access to the keyboard's /dev/input/event* device "
            "(the \"input\" group)");
        break;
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

  PaneOpener open_pane_;
  Probe probe_;
  bool probed_ = false;
};

}  // namespace

std::unique_ptr<Permissions> make_x11_permissions(PaneOpener open_pane) {
  return std::make_unique<X11Permissions>(std::move(open_pane));
}

}  // namespace mirvo::linux_backend
