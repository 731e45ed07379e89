// One dictation as the application thread sees it: checks, start, release stop,
// hands-free lock, stop, cancel, and what the transcription worker reports.
#include <unistd.h>

#include <algorithm>

#include "app.h"
#include "log.h"

namespace mirvo {

void RecorderApp::clear_runtime_lock_state() {
  std::lock_guard lock(input_runtime_->mutex);
  input_runtime_->state.clear_lock_state();
}

void RecorderApp::show_overlay() {
  if (overlay_) {
    (void)overlay_->show_again();
    return;
  }
  auto opened = platform_.overlays.open(sender_);
  if (!opened) {
    log_line("failed to open overlay: " + opened.error());
    return;
  }
  overlay_ = std::move(*opened);
}

void RecorderApp::mark_overlay(OverlayState state) {
  if (!overlay_) show_overlay();
  if (overlay_) (void)overlay_->set_state(state);
}

void RecorderApp::arm_overlay_hide(std::uint8_t ticks) {
  overlay_hide_pending_ = true;
  overlay_hide_ticks_ = ticks;
}

void RecorderApp::start_recording() {
  if (!ready_to_transcribe(config_)) {
    require_login();
    return;
  }
  if (transcribing_) {
    set_status("Transcrevendo...");
    return;
  }
  if (active_recording_) return;
  if (!platform_.permissions.accessibility_trusted()) {
    platform_.permissions.request_accessibility_access();
    platform_.permissions.open_settings_pane(SettingsPane::Accessibility);
    set_status("Libere Acessibilidade");
    return;
  }
  const MicrophoneAccess mic = platform_.microphone.microphone_access();
  if (mic == MicrophoneAccess::Restricted || mic == MicrophoneAccess::Denied) {
    set_status("Microfone negado");
    platform_.permissions.request_microphone();
    sync_onboarding();
    return;
  }
  if (mic != MicrophoneAccess::Authorized) {  // not asked yet, or a value we do not know
    platform_.permissions.request_microphone();
    set_status("Permita o microfone");
    sync_onboarding();
    return;
  }
  const auto path = recording_file_path(::getpid(), platform_.clock.unix_nanos());
  auto started = platform_.microphone.start(path);
  if (!started) {
    sender_.try_send(cmd::RecordingFailed{started.error()});
    mark_overlay(OverlayState::Failed);
    arm_overlay_hide(kOverlayHideTicks);
    return;
  }
  log_line("recording started");
  active_recording_ = ActiveRecording{std::move(*started)};
  overlay_hide_pending_ = false;
  show_overlay();
  set_status("Gravando...");
  sync_onboarding();
}

void RecorderApp::on_trigger_pressed() {
  if (active_recording_ && release_stop_pending_ && !locked_) {
    on_lock_recording();
    return;
  }
  start_recording();
}

void RecorderApp::on_trigger_released() {
  if (locked_ || !active_recording_) return;
  ++generation_;
  release_stop_pending_ = true;
  CommandSender timer_sender = sender_;
  const std::uint64_t armed = generation_;
  platform_.executor.call_after(kReleaseStopDelay, [timer_sender, armed] {
    timer_sender.try_send(cmd::ReleaseStopElapsed{armed});
  });
}

void RecorderApp::on_release_stop_elapsed(std::uint64_t g) {
  if (!release_stop_pending_ || g != generation_ || locked_) return;
  release_stop_pending_ = false;
  stop_recording();
}

void RecorderApp::on_lock_recording() {
  ++generation_;
  release_stop_pending_ = false;
  if (active_recording_) {
    locked_ = true;
    overlay_hide_pending_ = false;
    set_status("Gravando (Fn travado)");
  } else {
    locked_ = false;
    clear_runtime_lock_state();
  }
}

void RecorderApp::stop_recording() {
  ++generation_;
  release_stop_pending_ = false;
  locked_ = false;
  clear_runtime_lock_state();
  if (!active_recording_) return;
  ActiveRecording recording = std::move(*active_recording_);
  active_recording_.reset();
  std::filesystem::path path = recording.recorder->stop();
  recording.recorder.reset();
  transcribing_ = true;
  if (!overlay_) show_overlay();
  if (overlay_) (void)overlay_->set_state(OverlayState::Transcribing);
  set_status("Transcrevendo...");
  untyped_text_.reset();
  start_transcription_run(std::move(path));
}

// A new run supersedes the last one: whatever that one still sends is dropped, so it
// is told to stop.
// The user's own engine when one is set up, else the platform with the stored session.
void RecorderApp::start_transcription_run(std::filesystem::path recording) {
  retire(std::move(transcription_worker_));
  current_run_ = ++runs_started_;
  engine_run_ = engine_configured(config_);
  TranscriptionTarget target = engine_run_
                                   ? TranscriptionTarget(*config_.engine)
                                   : TranscriptionTarget(config_.auth.value_or(AuthConfig{}));
  transcription_worker_ = platform_.transcriber.spawn_transcription(
      sender_.for_run(current_run_), std::move(target), std::move(recording));
}

// Stops the active recording (if any) and deletes its file.
void RecorderApp::discard_active_recording() {
  if (!active_recording_) return;
  ActiveRecording recording = std::move(*active_recording_);
  active_recording_.reset();
  const std::filesystem::path path = recording.recorder->stop();
  recording.recorder.reset();
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void RecorderApp::on_cancel_recording() {
  ++generation_;
  release_stop_pending_ = false;
  locked_ = false;
  clear_runtime_lock_state();
  if (!active_recording_) return;
  discard_active_recording();
  overlay_.reset();
  overlay_hide_pending_ = false;
  set_status("Cancelado (" + trigger_label() + ")");
}

void RecorderApp::test_recording() {
  if (!active_recording_) start_recording();
  if (!active_recording_) return;
  CommandSender timer_sender = sender_;
  platform_.executor.call_after(kTestRecordingLength,
                                [timer_sender] { timer_sender.try_send(cmd::FinishRecording{}); });
}

void RecorderApp::on_transcribing() {
  if (!transcribing_) return;
  set_status("Transcrevendo...");
  mark_overlay(OverlayState::Transcribing);
}

void RecorderApp::on_transcript_ready(const std::string& text) {
  if (!transcribing_) {
    // Typing already failed in this run: what the run still sends is kept with the
    // failed piece instead of being dropped.
    if (untyped_text_) {
      *untyped_text_ += text;
      platform_.clipboard.set_text(*untyped_text_);
    }
    return;
  }
  set_status("Escrevendo...");
  mark_overlay(OverlayState::Writing);
  auto typed = platform_.text.insert_text(text);
  if (!typed) {
    transcribing_ = false;
    // Only what did not reach the application: pasting must not repeat the typed part.
    const std::size_t done = std::min(platform_.text.typed_before_failure(), text.size());
    untyped_text_ = untyped_text_.value_or(std::string()) + text.substr(done);
    platform_.clipboard.set_text(*untyped_text_);
    log_line("text insertion failed; the untyped transcript was copied to the clipboard");
    platform_.status.notify(kUntypedTextTitle, kUntypedTextBody);
    sender_.try_send(cmd::TranscriptionFailed{typed.error()});
  }
}

// Runs the most recent kept recording of a failed dictation through the same path as a
// new dictation. The worker deletes the file when the run succeeds and leaves it when the
// run fails again.
void RecorderApp::retry_dictation() {
  if (transcribing_) {
    set_status("Transcrevendo...");
    return;
  }
  if (active_recording_ || !failed_dictations_) return;
  const auto kept = failed_dictations_->list();
  show_retry_count();
  if (kept.empty()) return;
  transcribing_ = true;
  overlay_hide_pending_ = false;
  if (!overlay_) show_overlay();
  if (overlay_) (void)overlay_->set_state(OverlayState::Transcribing);
  set_status("Transcrevendo...");
  untyped_text_.reset();
  start_transcription_run(kept.front());
}

void RecorderApp::show_retry_count() {
  platform_.status.set_retry_count(failed_dictations_ ? failed_dictations_->list().size() : 0);
}

void RecorderApp::on_transcription_finished() {
  show_retry_count();
  if (!transcribing_) return;
  transcribing_ = false;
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
  if (active_recording_) return;
  transcribing_ = false;
  set_status("Nenhuma fala detectada");
  mark_overlay(OverlayState::NoSpeech);
  arm_overlay_hide(kOverlayHideTicks);
  sync_onboarding();
}

void RecorderApp::on_transcription_failed(const std::string& message) {
  show_retry_count();       // the worker has kept the recording by now
  if (active_recording_) {  // an earlier dictation's report, as in on_no_speech_detected
    log_line(message);
    return;
  }
  transcribing_ = false;
  set_status(message.find("Plano necessário") != std::string::npos ? "Plano necessário"
                                                                   : "Erro ao transcrever");
  log_line(message);
  // An engine of the user's own fails for reasons only its answer tells (a refused key, a
  // model it does not have, a rate limit): the user sees that answer, not just the status.
  if (engine_run_) platform_.status.notify("Erro ao transcrever", message);
  mark_overlay(OverlayState::Failed);
  arm_overlay_hide(kOverlayHideTicksAfterFailure);
  sync_onboarding();
}

}  // namespace mirvo
