// Onboarding progress and the login gate.
#include "app.h"
#include "log.h"
#include "view/trigger_name.h"

namespace mirvo {

OnboardingSnapshot RecorderApp::onboarding_snapshot() {
  OnboardingSnapshot s;
  s.trigger_label = trigger_label();
  s.trigger_name = view::trigger_name(config.trigger);
  if (config.auth) s.user_email = config.auth->user_email;
  s.logged_in = is_logged_in(config);
  s.onboarding_completed = config.onboarding_completed();
  const MicrophoneAccess mic = platform.microphone.microphone_access();
  s.microphone = permission_state(mic);
  s.accessibility_missing = !platform.permissions.accessibility_trusted();
  s.input_monitoring_missing = !platform.permissions.listen_event_access();
  // The Fn monitor is installed once logged in; without it no keyboard reports Fn.
  s.fn_unreadable = s.logged_in && is_fn(config.trigger) && !hid_tap;
  {
    std::lock_guard lock(input_runtime->mutex);
    s.capturing_shortcut = input_runtime->state.capturing_shortcut;
  }
  if (transcribing) {
    s.status_text = "Transcrevendo o teste...";
  } else if (active_recording) {
    s.status_text = "Gravando teste...";
  } else if (s.logged_in && mic == MicrophoneAccess::Authorized && !s.accessibility_missing &&
             !s.input_monitoring_missing && !s.fn_unreadable) {
    s.status_text = "Pronto para testar.";
  } else if (s.logged_in) {
    s.status_text = "Aguardando permissões do sistema.";
  } else {
    s.status_text = "Aguardando login pelo navegador.";
  }
  return s;
}

void RecorderApp::show_onboarding() {
  const OnboardingSnapshot snapshot = onboarding_snapshot();
  if (onboarding) {
    if (onboarding->update_snapshot(snapshot) && onboarding->activate()) return;
    onboarding.reset();
  }
  auto opened = platform.onboarding.open(snapshot, sender);
  if (!opened) {
    log_line("failed to open onboarding: " + opened.error());
    return;
  }
  onboarding = std::move(*opened);
}

void RecorderApp::sync_onboarding() {
  if (!onboarding) return;
  if (!onboarding->update_snapshot(onboarding_snapshot())) onboarding.reset();
}

void RecorderApp::on_complete_onboarding() {
  if (!is_logged_in(config)) {
    set_status("Entre na plataforma");
    show_onboarding();
    return;
  }
  if (platform.microphone.microphone_access() != MicrophoneAccess::Authorized ||
      !platform.permissions.accessibility_trusted() ||
      !platform.permissions.listen_event_access()) {
    set_status("Conclua as permissões");
    show_onboarding();
    return;
  }
  config.mark_onboarding_complete(platform.clock.unix_seconds());
  if (auto saved = config.save(config_path); !saved) {
    set_status("Erro ao salvar onboarding");
    log_line("failed to save onboarding config: " + saved.error());
    return;
  }
  set_status("Pronto (" + trigger_label() + ")");
  try_install_input_tap();
  onboarding.reset();
}

void RecorderApp::require_login() {
  set_status("Entre na plataforma");
  prompt_for_login();
}

void RecorderApp::prompt_for_login() {
  if (login_in_progress) {
    set_status("Aguardando login");
    return;
  }
  set_status("Login necessário");
  if (!platform.login_dialog.should_start_browser_login()) return;
  auto started = platform.login_flow.start_login_flow(sender, config.platform_url);
  if (!started) {
    login_in_progress = false;
    set_status("Erro no login");
    log_line("failed to start login flow: " + started.error());
    return;
  }
  login_in_progress = true;
  retire(std::move(login_worker));
  login_worker = std::move(started->poller);
  set_status("Aguardando login");
  platform.desktop.open_url(started->page_url);
}

}  // namespace mirvo
