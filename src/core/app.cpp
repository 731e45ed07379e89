// The spine: construction, start-up, dispatch, the tick and the command drain.
#include "app.h"

#include <unistd.h>

#include <type_traits>

#include "log.h"

namespace mirvo {

// A hotkey shows its modifiers as a hexadecimal mask: key code 49 with modifiers 0x100000 gives
// "key 49 + 0x100000". A 64-bit mask needs at most 19 characters with its terminator, so it fits
// the buffer.
std::string trigger_label(const Trigger& trigger) {
  if (const auto* hk = std::get_if<Hotkey>(&trigger)) {
    char mask[32];
    std::snprintf(mask, sizeof mask, "0x%llx", static_cast<unsigned long long>(hk->modifiers));
    return "key " + std::to_string(hk->key_code) + " + " + mask;
  }
  return "Fn";
}

std::filesystem::path temporary_directory() {
  // An empty TMPDIR counts as unset; taken as it is, it would make the recording paths relative to
  // the current directory.
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
  return "/tmp";
}

std::filesystem::path recording_file_path(std::int64_t pid, std::int64_t unix_nanos) {
  // A minus sign would add another dash to a name whose parts are separated by dashes. Process 42
  // at time 1000 gives ".mirvo-recording-42-1000.wav".
  if (unix_nanos < 0) unix_nanos = 0;
  return temporary_directory() /
         (".mirvo-recording-" + std::to_string(pid) + "-" + std::to_string(unix_nanos) + ".wav");
}

RecorderApp::RecorderApp(Platform& p, AppConfig c, std::filesystem::path path, Channel channel,
                         std::shared_ptr<SharedInputRuntime> runtime, InstalledTaps taps,
                         std::optional<FailedDictations> failed)
    : platform_(p),
      config_(std::move(c)),
      input_tap_(std::move(taps.input_tap)),
      hid_tap_(std::move(taps.hid_tap)),
      config_path_(std::move(path)),
      sender_(std::move(channel.sender)),
      receiver_(std::move(channel.receiver)),
      input_runtime_(std::move(runtime)),
      fn_monitor_error_(std::move(taps.hid_error)),
      failed_dictations_(std::move(failed)) {}

RecorderApp::~RecorderApp() {
  // No wake-up may reach the executor for a state that is gone, and no worker may
  // outlive it: stop them all first, then wait for each.
  receiver_.set_wake(nullptr);
  cancel_workers();
  // Destroying a handle waits for its thread. As every worker has already been told to stop, they
  // wind down side by side and the waits do not add up.
  retired_workers_.clear();
}

void RecorderApp::set_status(const std::string& text) { platform_.status.set_status(text); }

void RecorderApp::start() {
  const bool ready = ready_to_transcribe(config_);
  set_status(ready ? "Pronto (" + trigger_label() + ")" : "Configure o Mirvo");
  // Onboarding also opens for a user who can already transcribe but has not completed it.
  if (!ready || !config_.onboarding_completed()) show_onboarding();
  if (failed_dictations_) failed_dictations_->remove_expired(platform_.clock.unix_nanos());
  show_retry_count();

  // The command loop: woken by the channel, never polled.
  Executor& executor = platform_.executor;
  // The wake-up only posts a task, so sending a command does not run its handler on the spot; the
  // drain happens later, on the executor.
  receiver_.set_wake([this, &executor] { executor.post([this] { drain_commands(); }); });
  schedule_timers();
  // The delayed call gets its own copy of the sender and not `this`, so it does not depend on the
  // application still being there.
  CommandSender updater_sender = sender_;
  executor.call_after(kUpdaterDelay,
                      [updater_sender] { updater_sender.try_send(cmd::InitializeUpdater{}); });
}

void RecorderApp::drain_commands() {
  // A handler that leads back here returns at once; the outer loop is still running and takes
  // whatever has arrived.
  if (draining_) return;
  draining_ = true;
  while (handle_next_command()) {
  }
  reap_workers();
  draining_ = false;
}

// True means that a command was taken from the channel, even one that was dropped, so the drain
// goes on past stale commands until the channel is empty.
bool RecorderApp::handle_next_command() {
  auto envelope = receiver_.try_recv_envelope();
  if (!envelope) return false;
  if (should_drop(*envelope)) {
    log_line("dropped " + std::string(command_name(envelope->command)) +
             " of superseded transcription run " + std::to_string(envelope->run));
  } else {
    handle_command(envelope->command);
  }
  return true;
}

// Run 0 marks commands that belong to no run, and they pass. With runs 2 and 3 started and 3
// current, a TranscriptReady of run 2 is dropped while its SessionRefreshed passes. Runs below
// first_valid_run_ lose even that.
bool RecorderApp::should_drop(const Envelope& envelope) const {
  if (envelope.run == 0 || envelope.run == current_run_) return false;
  if (envelope.run < first_valid_run_) return true;
  // A superseded run's session may carry a renewed refresh token that the server has
  // already swapped for the old one: keep it. Everything else of that run is stale.
  return !std::holds_alternative<cmd::SessionRefreshed>(envelope.command);
}

void RecorderApp::retire(std::unique_ptr<WorkerHandle> worker) {
  if (!worker) return;
  worker->cancel();
  // Dropping the handle of a running worker would block here until its thread ends, so it is
  // parked in the list and reap_workers() lets it go once it has finished.
  if (!worker->finished()) retired_workers_.push_back(std::move(worker));
}

void RecorderApp::cancel_workers() {
  retire(std::move(transcription_worker_));
  retire(std::move(login_worker_));
  for (auto& worker : retired_workers_) worker->cancel();
  current_run_ = 0;
  // Shuts out all runs started so far, their renewed sessions included: after three runs the first
  // valid one is 4, so a late SessionRefreshed of run 3 is dropped.
  first_valid_run_ = runs_started_ + 1;
}

// Touches only finished workers, so destroying their handles does not wait for a transcription or
// login still in progress.
void RecorderApp::reap_workers() {
  if (transcription_worker_ && transcription_worker_->finished()) transcription_worker_.reset();
  if (login_worker_ && login_worker_->finished()) login_worker_.reset();
  std::erase_if(retired_workers_, [](const auto& worker) { return worker->finished(); });
}

void RecorderApp::handle_command(const AppCommand& command) {
  dispatch(command);
  // Any handler may change what the timers depend on, such as the recording, the overlay, the tap
  // or the login, so they are looked at again after each command.
  schedule_timers();
}

// The branch is chosen at compile time for each command type. A type added to AppCommand without a
// branch reaches the static_assert and stops the build.
void RecorderApp::dispatch(const AppCommand& command) {
  std::visit(
      [this](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        // An engine of the user's own stands in for the platform account.
        const bool logged_in = ready_to_transcribe(config_);
        if constexpr (std::is_same_v<C, cmd::TriggerPressed>) on_trigger_pressed();
        else if constexpr (std::is_same_v<C, cmd::TriggerReleased>) on_trigger_released();
        else if constexpr (std::is_same_v<C, cmd::ReleaseStopElapsed>)
          on_release_stop_elapsed(c.generation);
        else if constexpr (std::is_same_v<C, cmd::FinishRecording>) stop_recording();
        else if constexpr (std::is_same_v<C, cmd::LockRecording>) on_lock_recording();
        else if constexpr (std::is_same_v<C, cmd::CancelRecording>) on_cancel_recording();
        else if constexpr (std::is_same_v<C, cmd::Tick>) on_tick();
        else if constexpr (std::is_same_v<C, cmd::CaptureShortcut>) {
          if (logged_in) capture_next_shortcut();
          else require_login();
        } else if constexpr (std::is_same_v<C, cmd::ShortcutCaptured>) {
          // Ignored without a prompt when not ready: asking for the login is left to
          // CaptureShortcut, which starts the capture.
          if (logged_in) save_hotkey(c.modifiers, c.key_code);
        } else if constexpr (std::is_same_v<C, cmd::ResetTriggerToFn>) {
          if (logged_in) reset_to_fn();
          else require_login();
        } else if constexpr (std::is_same_v<C, cmd::RequestPermissions>) on_request_permissions();
        else if constexpr (std::is_same_v<C, cmd::RequestMicrophone>) on_request_microphone();
        else if constexpr (std::is_same_v<C, cmd::RequestInputMonitoring>)
          on_request_input_monitoring();
        else if constexpr (std::is_same_v<C, cmd::RequestAccessibility>) on_request_accessibility();
        else if constexpr (std::is_same_v<C, cmd::ShowOnboarding>) show_onboarding();
        else if constexpr (std::is_same_v<C, cmd::RecheckPermissions>) on_recheck_permissions();
        else if constexpr (std::is_same_v<C, cmd::CompleteOnboarding>) on_complete_onboarding();
        else if constexpr (std::is_same_v<C, cmd::Login>) prompt_for_login();
        else if constexpr (std::is_same_v<C, cmd::Logout>) on_logout();
        else if constexpr (std::is_same_v<C, cmd::TestRecording>) {
          if (logged_in) test_recording();
          else require_login();
        } else if constexpr (std::is_same_v<C, cmd::OpenDownloads>) on_open_downloads();
        else if constexpr (std::is_same_v<C, cmd::InitializeUpdater>)
          platform_.updater.initialize();
        else if constexpr (std::is_same_v<C, cmd::CheckForUpdates>) {
          // A check can be asked for before the delayed InitializeUpdater has arrived, so the
          // updater is initialized here as well.
          platform_.updater.initialize();
          platform_.updater.check_for_updates();
        } else if constexpr (std::is_same_v<C, cmd::Quit>) on_quit();
        else if constexpr (std::is_same_v<C, cmd::LoginSucceeded>) on_login_succeeded(c.auth);
        else if constexpr (std::is_same_v<C, cmd::SessionRefreshed>) on_session_refreshed(c.auth);
        else if constexpr (std::is_same_v<C, cmd::LoginFailed>) on_login_failed(c.message);
        else if constexpr (std::is_same_v<C, cmd::PermissionMissing>)
          on_permission_missing(c.message);
        else if constexpr (std::is_same_v<C, cmd::RecordingFailed>) on_recording_failed(c.message);
        else if constexpr (std::is_same_v<C, cmd::NoSpeechDetected>) on_no_speech_detected();
        else if constexpr (std::is_same_v<C, cmd::Transcribing>) on_transcribing();
        else if constexpr (std::is_same_v<C, cmd::TranscriptReady>) on_transcript_ready(c.text);
        else if constexpr (std::is_same_v<C, cmd::TranscriptionFinished>)
          on_transcription_finished();
        else if constexpr (std::is_same_v<C, cmd::TranscriptionFailed>)
          on_transcription_failed(c.message);
        else if constexpr (std::is_same_v<C, cmd::TapRetryElapsed>) on_tap_retry_elapsed();
        else if constexpr (std::is_same_v<C, cmd::RetryDictation>) {
          if (logged_in) retry_dictation();
          else require_login();
        } else if constexpr (std::is_same_v<C, cmd::OpenEngineSettings>) {
          platform_.engine_settings.open(config_.engine, sender_);
        } else if constexpr (std::is_same_v<C, cmd::SaveEngineSettings>) {
          on_save_engine_settings(c.engine);
        } else if constexpr (std::is_same_v<C, cmd::StoreRemoteDesktopToken>) {
          config_.remote_desktop_token = c.token;
          // A failed save is only logged; the new token stays in config_ all the same.
          if (auto saved = config_.save(config_path_); !saved) {
            log_line("failed to save the remote desktop token: " + saved.error());
          }
        } else static_assert(sizeof(C) == 0, "unhandled command");
      },
      command);
}

void RecorderApp::on_tick() {
  if (!ready_to_transcribe(config_)) return;
  if (!input_tap_) {
    if (tap_retry_ticks_ < 255) ++tap_retry_ticks_;
    // Spaces the attempts out while ticks are running. The count is cleared before the attempt, so
    // a failed one waits the full number of ticks again.
    if (tap_retry_ticks_ >= kTapRetryTicks) {
      tap_retry_ticks_ = 0;
      try_install_input_tap();
    }
  }
  if (overlay_hide_pending_) {
    // Counts down before the overlay goes: from 2, two ticks bring the count to 0 and the third
    // removes the overlay. That tick returns early, as there is nothing left to draw.
    if (overlay_hide_ticks_ == 0) {
      overlay_.reset();
      overlay_hide_pending_ = false;
      return;
    }
    --overlay_hide_ticks_;
  }
  if (overlay_) {
    std::optional<float> level;
    // Without an active recording the level stays empty, and the overlay is still fed on each
    // tick.
    if (active_recording_) level = active_recording_->recorder->average_power_db();
    (void)overlay_->push_level(level);
  }
}

bool RecorderApp::tick_needed() const {
  return ready_to_transcribe(config_) && (active_recording_ || overlay_ || overlay_hide_pending_);
}

bool RecorderApp::tap_retry_needed() const {
  // Excludes tick_needed() because on_tick() makes its own attempts while the tick runs; the
  // slower timer takes over only when there is no tick.
  return ready_to_transcribe(config_) && !input_tap_ && !tick_needed();
}

namespace {

// Starts `timer` sending `command` every `interval` while `needed`, and stops it otherwise.
void keep_running_while(bool needed, std::unique_ptr<RepeatingTimer>& timer, Executor& executor,
                        std::chrono::milliseconds interval, const CommandSender& sender,
                        const AppCommand& command) {
  // Nothing to do when the timer already matches the need. Since this runs after each command,
  // ticks included, recreating a running timer would keep pushing its next firing back.
  if (needed == (timer != nullptr)) return;
  if (!needed) {
    timer.reset();
    return;
  }
  // The sender and the command are copied into the callback, which outlives the references passed
  // in here.
  timer = executor.call_every(interval, [sender, command] { sender.try_send(command); });
}

}  // namespace

void RecorderApp::schedule_timers() {
  keep_running_while(tick_needed(), tick_timer_, platform_.executor, kTickInterval, sender_,
                     cmd::Tick{});
  keep_running_while(tap_retry_needed(), tap_retry_timer_, platform_.executor, kTapRetryInterval,
                     sender_, cmd::TapRetryElapsed{});
}

void RecorderApp::on_tap_retry_elapsed() {
  // A late one, sent before the tap came back or the tick took over, does nothing.
  if (!tap_retry_needed()) return;
  // Starts the tick count afresh, so that a tick starting soon after does not try again too early.
  tap_retry_ticks_ = 0;
  try_install_input_tap();
}

std::unique_ptr<RecorderApp> launch_application(
    Platform& platform, AppConfig config, std::filesystem::path config_path,
    const std::function<void(CommandSender)>& install_menu,
    std::optional<FailedDictations> failed) {
  Channel channel = make_channel();
  // The menu, the input runtime and the taps get their senders here, while `channel` is still
  // whole; it is moved into the application below.
  if (install_menu) install_menu(channel.sender);
  auto runtime = std::make_shared<SharedInputRuntime>(config.trigger, channel.sender);
  InstalledTaps taps;
  // Without a usable configuration the application starts with no taps; once it is ready, the tick
  // or the retry timer tries to install the input tap.
  if (ready_to_transcribe(config)) taps = install_input_taps(platform, runtime, channel.sender);
  // `config`, `channel`, `runtime` and `taps` are moved from here, so whatever reads them has to
  // stand above this call.
  auto app = std::make_unique<RecorderApp>(platform, std::move(config), std::move(config_path),
                                           std::move(channel), std::move(runtime), std::move(taps),
                                           std::move(failed));
  // Called after construction because it registers callbacks that hold `this`. The object is on
  // the heap, so returning the pointer does not change its address.
  app->start();
  return app;
}

}  // namespace mirvo
