// Onboarding progress and the login gate.
#include "app.h"
#include "log.h"
#include "view/trigger_name.h"

namespace mirvo {

// Builds the snapshot that the onboarding window displays and decides when the user must log in
// first. The snapshot is computed afresh from the configuration, the system permissions and the
// recording state, then pushed to the window; a window that refuses it is dropped. Completing
// onboarding checks readiness and permissions again before saving. The login prompt asks for
// consent, starts the browser flow and keeps its poller in `login_worker_`.
OnboardingSnapshot RecorderApp::onboarding_snapshot() {
  OnboardingSnapshot s;
  s.trigger_label = trigger_label();
  s.trigger_name = view::trigger_name(config_.trigger);
  if (config_.auth) s.user_email = config_.auth->user_email;
  s.logged_in = is_logged_in(config_);
  s.engine_configured = engine_configured(config_);
  // Either is enough to dictate; the steps below only ask whether dictating can work.
  const bool ready = s.logged_in || s.engine_configured;
  s.onboarding_completed = config_.onboarding_completed();
  // Read once, so the microphone field and the status text below describe the same answer.
  const MicrophoneAccess mic = platform_.microphone.microphone_access();
  s.microphone = permission_state(mic);
  s.accessibility_missing = !platform_.permissions.accessibility_trusted();
  s.input_monitoring_missing = !platform_.permissions.listen_event_access();
  s.mechanisms = platform_.permissions.input_mechanisms();
  // The Fn monitor is installed once logged in; without it no keyboard reports Fn. A
  // compositor's key binding or the desktop's global shortcut replaces the configured
  // trigger altogether.
  s.fn_unreadable = ready && is_fn(config_.trigger) && !hid_tap_ &&
                    s.mechanisms.shortcut != ShortcutMechanism::CompositorBinding &&
                    s.mechanisms.shortcut != ShortcutMechanism::GlobalShortcutsPortal;
  {
    std::lock_guard lock(input_runtime_->mutex);
    s.capturing_shortcut = input_runtime_->state.capturing_shortcut;
  }
  // The first match wins, so a running test hides permission problems. With a login and an
  // authorized microphone but accessibility missing, the result is "Aguardando permissões do
  // sistema."
  if (transcribing_) {
    s.status_text = "Transcrevendo o teste...";
  } else if (active_recording_) {
    s.status_text = "Gravando teste...";
  } else if (ready && mic == MicrophoneAccess::Authorized && !s.accessibility_missing &&
             !s.input_monitoring_missing && !s.fn_unreadable) {
    s.status_text = "Pronto para testar.";
  } else if (ready) {
    s.status_text = "Aguardando permissões do sistema.";
  } else {
    s.status_text = "Aguardando login pelo navegador.";
  }
  return s;
}

void RecorderApp::show_onboarding() {
  const OnboardingSnapshot snapshot = onboarding_snapshot();
  if (onboarding_) {
    // A window that fails either call is discarded and replaced by a new one.
    if (onboarding_->update_snapshot(snapshot) && onboarding_->activate()) return;
    onboarding_.reset();
  }
  auto opened = platform_.onboarding.open(snapshot, sender_);
  if (!opened) {
    log_line("failed to open onboarding: " + opened.error());
    return;
  }
  onboarding_ = std::move(*opened);
}

void RecorderApp::sync_onboarding() {
  // Refreshes an open window only; opening one is left to `show_onboarding`.
  if (!onboarding_) return;
  if (!onboarding_->update_snapshot(onboarding_snapshot())) onboarding_.reset();
}

void RecorderApp::on_complete_onboarding() {
  if (!ready_to_transcribe(config_)) {
    set_status("Entre na plataforma");
    show_onboarding();
    return;
  }
  if (platform_.microphone.microphone_access() != MicrophoneAccess::Authorized ||
      !platform_.permissions.accessibility_trusted() ||
      !platform_.permissions.listen_event_access()) {
    set_status("Conclua as permissões");
    show_onboarding();
    return;
  }
  config_.mark_onboarding_complete(platform_.clock.unix_seconds());
  // The window closes only after a successful save; on an error it stays open.
  if (auto saved = config_.save(config_path_); !saved) {
    set_status("Erro ao salvar onboarding");
    log_line("failed to save onboarding config: " + saved.error());
    return;
  }
  set_status("Pronto (" + trigger_label() + ")");
  try_install_input_tap();
  onboarding_.reset();
}

void RecorderApp::require_login() {
  set_status("Entre na plataforma");
  prompt_for_login();
}

void RecorderApp::prompt_for_login() {
  // One login flow at a time: a second request only repeats the waiting status.
  if (login_in_progress_) {
    set_status("Aguardando login");
    return;
  }
  set_status("Login necessário");
  // Declining leaves "Login necessário" as the status and starts nothing.
  if (!platform_.login_dialog.should_start_browser_login()) return;
  auto started = platform_.login_flow.start_login_flow(sender_, config_.platform_url);
  if (!started) {
    login_in_progress_ = false;
    set_status("Erro no login");
    log_line("failed to start login flow: " + started.error());
    return;
  }
  login_in_progress_ = true;
  // The previous poller is handed over first, because the assignment below would otherwise destroy
  // its handle on the spot.
  retire(std::move(login_worker_));
  login_worker_ = std::move(started->poller);
  set_status("Aguardando login");
  platform_.desktop.open_url(started->page_url);
}

}  // namespace mirvo
