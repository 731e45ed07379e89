// One dictation as the application thread sees it: checks, start, release stop,
// hands-free lock, stop, cancel, and what the transcription worker reports.
#include <unistd.h>

#include <algorithm>

#include "app.h"
#include "log.h"

namespace mirvo {

void RecorderApp::clear_runtime_lock_state() {
  std::lock_guard lock(input_runtime->mutex);
  input_runtime->state.clear_lock_state();
}

void RecorderApp::show_overlay() {
  if (overlay) {
    (void)overlay->show_again();
    return;
  }
  auto opened = platform.overlays.open(sender);
  if (!opened) {
    log_line("failed to open overlay: " + opened.error());
    return;
  }
  overlay = std::move(*opened);
}

void RecorderApp::mark_overlay(OverlayState state) {
  if (!overlay) show_overlay();
  if (overlay) (void)overlay->set_state(state);
}

void RecorderApp::arm_overlay_hide(std::uint8_t ticks) {
  overlay_hide_pending = true;
  overlay_hide_ticks = ticks;
}

void RecorderApp::start_recording() {
  if (!is_logged_in(config)) {
    require_login();
    return;
  }
  if (transcribing) {
    set_status("Transcrevendo...");
    return;
  }
  if (active_recording) return;
  if (!platform.permissions.accessibility_trusted()) {
    platform.permissions.request_accessibility_access();
    platform.permissions.open_settings_pane(SettingsPane::Accessibility);
    set_status("Libere Acessibilidade");
    return;
  }
  const MicrophoneAccess mic = platform.microphone.microphone_access();
  if (mic == MicrophoneAccess::Restricted || mic == MicrophoneAccess::Denied) {
    set_status("Microfone negado");
    platform.permissions.request_microphone();
    sync_onboarding();
    return;
  }
  if (mic != MicrophoneAccess::Authorized) {  // not asked yet, or a value we do not know
    platform.permissions.request_microphone();
    set_status("Permita o microfone");
    sync_onboarding();
    return;
  }
  const auto path = recording_file_path(::getpid(), platform.clock.unix_nanos());
  auto started = platform.microphone.start(path);
  if (!started) {
    sender.try_send(cmd::RecordingFailed{started.error()});
    mark_overlay(OverlayState::Failed);
    arm_overlay_hide(kOverlayHideTicks);
    return;
  }
  log_line("recording started");
  active_recording = ActiveRecording{std::move(*started)};
  overlay_hide_pending = false;
  show_overlay();
  set_status("Gravando...");
  sync_onboarding();
}

void RecorderApp::on_trigger_pressed() {
  if (active_recording && release_stop_pending && !locked) {
    on_lock_recording();
    return;
  }
  start_recording();
}

void RecorderApp::on_trigger_released() {
  if (locked || !active_recording) return;
  ++generation;
  release_stop_pending = true;
  CommandSender timer_sender = sender;
  const std::uint64_t armed = generation;
  platform.executor.call_after(kReleaseStopDelay, [timer_sender, armed] {
    timer_sender.try_send(cmd::ReleaseStopElapsed{armed});
  });
}

void RecorderApp::on_release_stop_elapsed(std::uint64_t g) {
  if (!release_stop_pending || g != generation || locked) return;
  release_stop_pending = false;
  stop_recording();
}

void RecorderApp::on_lock_recording() {
  ++generation;
  release_stop_pending = false;
  if (active_recording) {
    locked = true;
    overlay_hide_pending = false;
    set_status("Gravando (Fn travado)");
  } else {
    locked = false;
    clear_runtime_lock_state();
  }
}

void RecorderApp::stop_recording() {
  ++generation;
  release_stop_pending = false;
  locked = false;
  clear_runtime_lock_state();
  if (!active_recording) return;
  ActiveRecording recording = std::move(*active_recording);
  active_recording.reset();
  std::filesystem::path path = recording.recorder->stop();
  recording.recorder.reset();
  AuthConfig session = config.auth.value_or(AuthConfig{});
  transcribing = true;
  if (!overlay) show_overlay();
  if (overlay) (void)overlay->set_state(OverlayState::Transcribing);
  set_status("Transcrevendo...");
  untyped_text.reset();
  start_transcription_run(std::move(session), std::move(path));
}

// A new run supersedes the last one: whatever that one still sends is dropped, so it
// is told to stop.
void RecorderApp::start_transcription_run(AuthConfig session, std::filesystem::path recording) {
  retire(std::move(transcription_worker));
  current_run = ++runs_started;
  transcription_worker = platform.transcriber.spawn_transcription(
      sender.for_run(current_run), std::move(session), std::move(recording));
}

// Stops the active recording (if any) and deletes its file.
void RecorderApp::discard_active_recording() {
  if (!active_recording) return;
  ActiveRecording recording = std::move(*active_recording);
  active_recording.reset();
  const std::filesystem::path path = recording.recorder->stop();
  recording.recorder.reset();
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void RecorderApp::on_cancel_recording() {
  ++generation;
  release_stop_pending = false;
  locked = false;
  clear_runtime_lock_state();
  if (!active_recording) return;
  discard_active_recording();
  overlay.reset();
  overlay_hide_pending = false;
  set_status("Cancelado (" + trigger_label() + ")");
}

void RecorderApp::test_recording() {
  if (!active_recording) start_recording();
  if (!active_recording) return;
  CommandSender timer_sender = sender;
  platform.executor.call_after(kTestRecordingLength,
                               [timer_sender] { timer_sender.try_send(cmd::FinishRecording{}); });
}

void RecorderApp::on_transcribing() {
  if (!transcribing) return;
  set_status("Transcrevendo...");
  mark_overlay(OverlayState::Transcribing);
}

void RecorderApp::on_transcript_ready(const std::string& text) {
  if (!transcribing) {
    // Typing already failed in this run: what the run still sends is kept with the
    // failed piece instead of being dropped.
    if (untyped_text) {
      *untyped_text += text;
      platform.clipboard.set_text(*untyped_text);
    }
    return;
  }
  set_status("Escrevendo...");
  mark_overlay(OverlayState::Writing);
  auto typed = platform.text.insert_text(text);
  if (!typed) {
    transcribing = false;
    // Only what did not reach the application: pasting must not repeat the typed part.
    const std::size_t done = std::min(platform.text.typed_before_failure(), text.size());
    untyped_text = untyped_text.value_or(std::string()) + text.substr(done);
    platform.clipboard.set_text(*untyped_text);
    log_line("text insertion failed; the untyped transcript was copied to the clipboard");
    platform.status.notify(kUntypedTextTitle, kUntypedTextBody);
    sender.try_send(cmd::TranscriptionFailed{typed.error()});
  }
}

// Runs the most recent kept recording of a failed dictation through the same path as a
// new dictation. The worker deletes the file when the run succeeds and leaves it when the
// run fails again.
void RecorderApp::retry_dictation() {
  if (transcribing) {
    set_status("Transcrevendo...");
    return;
  }
  if (active_recording || !failed_dictations) return;
  const auto kept = failed_dictations->list();
  show_retry_count();
  if (kept.empty()) return;
  AuthConfig session = config.auth.value_or(AuthConfig{});
  transcribing = true;
  overlay_hide_pending = false;
  if (!overlay) show_overlay();
  if (overlay) (void)overlay->set_state(OverlayState::Transcribing);
  set_status("Transcrevendo...");
  untyped_text.reset();
  start_transcription_run(std::move(session), kept.front());
}

void RecorderApp::show_retry_count() {
  platform.status.set_retry_count(failed_dictations ? failed_dictations->list().size() : 0);
}

void RecorderApp::on_transcription_finished() {
  show_retry_count();
  if (!transcribing) return;
  transcribing = false;
  set_status("Concluído");
  mark_overlay(OverlayState::Done);
  arm_overlay_hide(kOverlayHideTicks);
  sync_onboarding();
}

void RecorderApp::on_no_speech_detected() {
  // A new recording can only have started after the previous run stopped counting
  // (typing failed), so this report belongs to that earlier dictation: it must not
  // change the status or close the overlay of the recording that runs now.
  show_retry_count();
  if (active_recording) return;
  transcribing = false;
  set_status("Nenhuma fala detectada");
  mark_overlay(OverlayState::NoSpeech);
  arm_overlay_hide(kOverlayHideTicks);
  sync_onboarding();
}

void RecorderApp::on_transcription_failed(const std::string& message) {
  show_retry_count();      // the worker has kept the recording by now
  if (active_recording) {  // an earlier dictation's report, as in on_no_speech_detected
    log_line(message);
    return;
  }
  transcribing = false;
  set_status(message.find("Plano necessário") != std::string::npos ? "Plano necessário"
                                                                   : "Erro ao transcrever");
  log_line(message);
  mark_overlay(OverlayState::Failed);
  arm_overlay_hide(kOverlayHideTicksAfterFailure);
  sync_onboarding();
}

}  // namespace mirvo
