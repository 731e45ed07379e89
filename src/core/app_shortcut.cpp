// Recording a new shortcut from the menu, and going back to Fn.
#include "app.h"
#include "log.h"

namespace mirvo {

// Clears what an earlier press, release or lock left in the shared state in the same locked block
// that turns capturing on, so other users of the mutex never see capturing combined with stale
// state.
void RecorderApp::capture_next_shortcut() {
  {
    std::lock_guard lock(input_runtime_->mutex);
    InputRuntime& rt = input_runtime_->state;
    rt.capturing_shortcut = true;
    rt.last_release.reset();
    rt.lock_active = false;
    rt.ignore_next_release = false;
    rt.shortcut_down = false;
  }
  set_status("Pressione o novo atalho");
  try_install_input_tap();
  sync_onboarding();
}

void RecorderApp::save_hotkey(std::uint64_t modifiers, std::uint16_t key_code) {
  config_.trigger = Hotkey{key_code, modifiers};
  {
    // The runtime holds its own trigger, so changing config_ alone would leave it on the old one.
    // The block ends before the platform is told, so the lock is not held during that call.
    std::lock_guard lock(input_runtime_->mutex);
    input_runtime_->state.replace_trigger(config_.trigger);
  }
  platform_.taps.trigger_changed(config_.trigger);
  // A failed write is only logged: the new shortcut stays active for this run.
  if (auto saved = config_.save(config_path_); !saved)
    log_line("failed to save config: " + saved.error());
  set_status("Pronto (" + trigger_label() + ")");
  sync_onboarding();
}

void RecorderApp::reset_to_fn() {
  config_.trigger = FnTrigger{};
  {
    std::lock_guard lock(input_runtime_->mutex);
    input_runtime_->state.replace_trigger(config_.trigger);
  }
  platform_.taps.trigger_changed(config_.trigger);
  if (auto saved = config_.save(config_path_); !saved)
    log_line("failed to save config: " + saved.error());
  set_status("Pronto (Fn)");
  // Comes after the status line, so "Login necessário" or an install failure replaces "Pronto
  // (Fn)".
  try_install_input_tap();
  sync_onboarding();
}

}  // namespace mirvo
