// Taps, permission requests, login results, logout, quit, Downloads and updates.
#include "app.h"
#include "log.h"

namespace mirvo {

InstalledTaps install_input_taps(Platform& platform, std::shared_ptr<SharedInputRuntime> runtime,
                                 const CommandSender& sender) {
  InstalledTaps taps;
  if (!platform.permissions.listen_event_access()) {
    platform.permissions.request_listen_event_access();
    sender.try_send(cmd::PermissionMissing{kInputMonitoringMissing});
  }
  auto tap = platform.taps.install_keyboard_tap(runtime);
  if (tap) {
    taps.input_tap = std::move(*tap);
  } else {
    sender.try_send(cmd::PermissionMissing{tap.error()});
  }
  auto hid = platform.taps.install_fn_monitor(runtime);
  if (hid) {
    taps.hid_tap = std::move(*hid);
  } else {
    log_line("Fn HID tap unavailable: " + hid.error());
    taps.hid_error = hid.error();
  }
  return taps;
}

void RecorderApp::try_install_input_tap() {
  if (!ready_to_transcribe(config_)) {
    set_status("Login necessário");
    return;
  }
  if (!input_tap_ && platform_.permissions.listen_event_access()) {
    auto tap = platform_.taps.install_keyboard_tap(input_runtime_);
    if (tap) {
      input_tap_ = std::move(*tap);
      set_status("Pronto (" + trigger_label() + ")");
    } else {
      set_status("Libere Input Monitoring");
      log_line("failed to install input tap: " + tap.error());
    }
  }
  if (!hid_tap_) {
    auto hid = platform_.taps.install_fn_monitor(input_runtime_);
    if (hid) {
      hid_tap_ = std::move(*hid);
      fn_monitor_error_.clear();
    } else if (hid.error() != fn_monitor_error_) {
      log_line("failed to install Fn HID tap: " + hid.error());
      fn_monitor_error_ = hid.error();
    }
  }
}

void RecorderApp::on_request_permissions() {
  if (!ready_to_transcribe(config_)) {
    require_login();
    return;
  }
  platform_.permissions.request_all();
  try_install_input_tap();
  if (!input_tap_) set_status("Libere Input Monitoring");
  sync_onboarding();
}

void RecorderApp::on_request_microphone() {
  platform_.permissions.request_microphone();
  set_status("Permita o microfone");
  sync_onboarding();
}

void RecorderApp::on_request_input_monitoring() {
  platform_.permissions.request_listen_event_access();
  platform_.permissions.open_settings_pane(SettingsPane::InputMonitoring);
  try_install_input_tap();
  if (!input_tap_) set_status("Libere Input Monitoring");
  sync_onboarding();
}

void RecorderApp::on_request_accessibility() {
  platform_.permissions.request_accessibility_access();
  platform_.permissions.open_settings_pane(SettingsPane::Accessibility);
  set_status("Libere Acessibilidade");
  sync_onboarding();
}

void RecorderApp::on_recheck_permissions() {
  try_install_input_tap();
  sync_onboarding();
}

void RecorderApp::on_logout() {
  // With an engine of the user's own only the session goes: dictating carries on, and a run
  // on that engine needs nothing from the platform.
  if (engine_configured(config_)) {
    login_in_progress_ = false;
    retire(std::move(login_worker_));
    if (transcribing_ && !engine_run_) {
      // A platform run would store its renewed session again: nothing it sends counts.
      cancel_workers();
      transcribing_ = false;
      overlay_.reset();
      overlay_hide_pending_ = false;
    }
    config_.auth.reset();
    if (auto saved = config_.save(config_path_); !saved) {
      log_line("failed to save logout config: " + saved.error());
    }
    if (!active_recording_ && !transcribing_) set_status("Pronto (" + trigger_label() + ")");
    sync_onboarding();
    return;
  }
  ++generation_;
  release_stop_pending_ = false;
  locked_ = false;
  clear_runtime_lock_state();
  if (active_recording_ || transcribing_) {
    // The badge would otherwise stay on screen: ticks do nothing while logged out, and
    // its buttons have no recording or run left to act on.
    overlay_.reset();
    overlay_hide_pending_ = false;
  }
  discard_active_recording();
  // The transcription in flight belongs to the session that is going away: it stops,
  // and nothing it still sends is handled.
  cancel_workers();
  transcribing_ = false;
  config_.auth.reset();
  input_tap_.reset();
  hid_tap_.reset();
  login_in_progress_ = false;
  if (auto saved = config_.save(config_path_); !saved) {
    log_line("failed to save logout config: " + saved.error());
  }
  set_status("Login necessário");
  show_onboarding();
}

// The settings dialog saved. The file is replaced whole; the choice holds even when it
// cannot be written, like every other change of the configuration.
void RecorderApp::on_save_engine_settings(const std::optional<EngineConfig>& engine) {
  config_.engine = engine;
  if (auto saved = config_.save(config_path_); !saved) {
    set_status("Erro ao salvar configuração");
    log_line("failed to save engine config: " + saved.error());
    return;
  }
  const bool busy = active_recording_ || transcribing_;
  if (ready_to_transcribe(config_)) {
    // The taps come with readiness: a first engine on a signed-out app installs them now.
    if (!input_tap_ || !hid_tap_) try_install_input_tap();
    if (!busy && input_tap_) set_status("Pronto (" + trigger_label() + ")");
  } else {
    if (!busy) set_status("Configure o Mirvo");
  }
  sync_onboarding();
}

void RecorderApp::on_open_downloads() {
  if (auto folder = platform_.desktop.downloads_folder()) platform_.desktop.open_folder(*folder);
}

void RecorderApp::on_quit() {
  ++generation_;
  release_stop_pending_ = false;
  locked_ = false;
  clear_runtime_lock_state();
  discard_active_recording();
  // The workers stop now; the application waits for them when it is destroyed.
  cancel_workers();
  platform_.desktop.quit();
}

void RecorderApp::on_login_succeeded(const AuthConfig& auth) {
  config_.auth = auth;
  login_in_progress_ = false;
  if (auto saved = config_.save(config_path_); !saved) {
    set_status("Erro ao salvar login");
    log_line("failed to save auth config: " + saved.error());
    return;
  }
  set_status("Logado: " + auth.user_email);
  if (!platform_.permissions.listen_event_access()) {
    platform_.permissions.request_listen_event_access();
    sender_.try_send(cmd::PermissionMissing{kInputMonitoringMissing});
  }
  if (!platform_.permissions.accessibility_trusted()) {
    platform_.permissions.request_accessibility_access();
    sender_.try_send(cmd::PermissionMissing{kAccessibilityMissing});
  }
  try_install_input_tap();
  sync_onboarding();
}

void RecorderApp::on_session_refreshed(const AuthConfig& auth) {
  config_.auth = auth;
  if (auto saved = config_.save(config_path_); !saved) {
    log_line("failed to save refreshed auth config: " + saved.error());
  }
}

void RecorderApp::on_login_failed(const std::string& message) {
  login_in_progress_ = false;
  set_status("Login não concluído");
  log_line(message);
  sync_onboarding();
}

void RecorderApp::on_permission_missing(const std::string& message) {
  if (ready_to_transcribe(config_)) {
    set_status(message.find("Accessibility") != std::string::npos ? "Libere Acessibilidade"
                                                                  : "Libere Input Monitoring");
  }
  log_line(message);
}

void RecorderApp::on_recording_failed(const std::string& message) {
  set_status("Erro ao gravar");
  log_line(message);
  sync_onboarding();
}

}  // namespace mirvo
