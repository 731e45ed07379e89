#pragma once
// RecorderApp: the one application state. It lives on the application thread and is
// changed only by handle_command, one command at a time, in send order.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel.h"
#include "command.h"
#include "config.h"
#include "failed_dictations.h"
#include "input/input_runtime.h"
#include "onboarding_snapshot.h"
#include "platform.h"

namespace mirvo {

inline constexpr auto kTickInterval = std::chrono::milliseconds(33);
inline constexpr auto kReleaseStopDelay = std::chrono::milliseconds(600);
inline constexpr auto kTestRecordingLength = std::chrono::milliseconds(3000);
inline constexpr auto kUpdaterDelay = std::chrono::milliseconds(60000);
inline constexpr std::uint8_t kTapRetryTicks = 60;
// While the tick is not running, a missing keyboard tap is retried on its own timer.
inline constexpr auto kTapRetryInterval = std::chrono::milliseconds(2000);
inline constexpr std::uint8_t kOverlayHideTicks = 18;
inline constexpr std::uint8_t kOverlayHideTicksAfterFailure = 24;

// The notification when typing failed and the text went to the clipboard.
inline constexpr const char* kUntypedTextTitle = "Mirvo: texto não digitado";
inline constexpr const char* kUntypedTextBody =
    "Não foi possível digitar o texto. O que faltou está na área de transferência.";

inline constexpr const char* kInputMonitoringMissing =
    "Input Monitoring permission has not been granted yet; grant it in System Settings";
inline constexpr const char* kAccessibilityMissing =
    "Accessibility permission has not been granted yet; grant it in System Settings";

// The recording in progress.
struct ActiveRecording {
  std::unique_ptr<AudioRecorder> recorder;
};

// "Fn", or "key 49 + 0x100000" for a shortcut.
std::string trigger_label(const Trigger& trigger);

// ".mirvo-recording-<pid>-<nanoseconds>.wav" in the temporary directory.
std::filesystem::path recording_file_path(std::int64_t pid, std::int64_t unix_nanos);
// $TMPDIR when set, else /tmp.
std::filesystem::path temporary_directory();

struct InstalledTaps {
  std::unique_ptr<TapHandle> input_tap;
  std::unique_ptr<TapHandle> hid_tap;
  // Why the Fn monitor could not be installed (already logged), empty when it was.
  std::string hid_error;
};

// Launch-time installation of both taps.
InstalledTaps install_input_taps(Platform& platform, std::shared_ptr<SharedInputRuntime> runtime,
                                 const CommandSender& sender);

class RecorderApp {
 public:
  RecorderApp(Platform& platform, AppConfig config, std::filesystem::path config_path,
              Channel channel, std::shared_ptr<SharedInputRuntime> input_runtime,
              InstalledTaps taps, std::optional<FailedDictations> failed = std::nullopt);
  // Cancels the worker threads and waits for them to end.
  ~RecorderApp();
  RecorderApp(const RecorderApp&) = delete;
  RecorderApp& operator=(const RecorderApp&) = delete;

  // Start-up status, onboarding window, the tick and the updater timer.
  void start();
  // Handles one command, then starts or stops the tick and the tap retry timer to suit
  // the state it left.
  void handle_command(const AppCommand& command);

  // Receives and handles every waiting command. Re-entrant calls (from a nested
  // event loop, e.g. the modal login dialog) return at once; the outer call goes on.
  void drain_commands();

  std::string trigger_label() const { return mirvo::trigger_label(config_.trigger); }
  OnboardingSnapshot onboarding_snapshot();
  void try_install_input_tap();

  // Receives one waiting command and handles it as the drain would (false: none was
  // waiting). For callers that must interleave their own work with the handling.
  bool handle_next_command();

  // ---- read-only views of the state, for the handlers' tests ----
  const AppConfig& config() const { return config_; }
  const std::unique_ptr<TapHandle>& input_tap() const { return input_tap_; }
  const std::optional<ActiveRecording>& active_recording() const { return active_recording_; }
  const CommandSender& sender() const { return sender_; }
  const std::shared_ptr<SharedInputRuntime>& input_runtime() const { return input_runtime_; }
  std::uint64_t generation() const { return generation_; }
  const std::unique_ptr<OverlayWindow>& overlay() const { return overlay_; }
  const std::unique_ptr<OnboardingWindow>& onboarding() const { return onboarding_; }
  bool overlay_hide_pending() const { return overlay_hide_pending_; }
  std::uint8_t overlay_hide_ticks() const { return overlay_hide_ticks_; }
  bool login_in_progress() const { return login_in_progress_; }
  bool transcribing() const { return transcribing_; }
  bool release_stop_pending() const { return release_stop_pending_; }
  bool locked() const { return locked_; }
  std::uint8_t tap_retry_ticks() const { return tap_retry_ticks_; }
  std::uint64_t current_run() const { return current_run_; }
  bool engine_run() const { return engine_run_; }

  // The tick runs only while something needs it: a recording, an overlay to meter or a
  // pending hide. The retry timer runs only while the keyboard tap is missing and the
  // tick is not running (a running tick counts the retry itself). Nothing needs either
  // while logged out.
  bool tick_needed() const;
  bool tap_retry_needed() const;
  bool tick_running() const { return tick_timer_ != nullptr; }
  bool tap_retry_running() const { return tap_retry_timer_ != nullptr; }

 private:
  // ---- state (changed only on the application thread) ----
  Platform& platform_;
  AppConfig config_;
  std::unique_ptr<TapHandle> input_tap_;
  std::unique_ptr<TapHandle> hid_tap_;
  std::filesystem::path config_path_;
  std::optional<ActiveRecording> active_recording_;
  CommandSender sender_;
  CommandReceiver receiver_;
  std::shared_ptr<SharedInputRuntime> input_runtime_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<OverlayWindow> overlay_;
  std::unique_ptr<OnboardingWindow> onboarding_;
  bool overlay_hide_pending_ = false;
  std::uint8_t overlay_hide_ticks_ = 0;
  bool login_in_progress_ = false;
  bool transcribing_ = false;
  bool release_stop_pending_ = false;
  bool locked_ = false;
  std::uint8_t tap_retry_ticks_ = 0;
  // The Fn monitor's last installation error, logged once: the retries find the same one
  // (most keyboards never report Fn) and would repeat it every two seconds.
  std::string fn_monitor_error_;
  // Worker threads the application owns: the transcription run, the login poller, and
  // cancelled ones still winding down. None outlives the application.
  std::unique_ptr<WorkerHandle> transcription_worker_;
  std::unique_ptr<WorkerHandle> login_worker_;
  std::vector<std::unique_ptr<WorkerHandle>> retired_workers_;
  // Transcription runs are numbered from 1; only reports of `current_run` are handled
  // (0: none is). Runs below `first_valid_run` were cancelled by a logout: nothing they
  // send counts, not even their session.
  std::uint64_t current_run_ = 0;
  std::uint64_t runs_started_ = 0;
  std::uint64_t first_valid_run_ = 1;
  // The current run goes to the user's own engine, not to the platform.
  bool engine_run_ = false;
  // Where the worker keeps the recordings of failed dictations (none: nowhere).
  std::optional<FailedDictations> failed_dictations_;
  // Set once typing failed in the current transcription run: the text of that run that
  // was not typed, kept on the clipboard. Pieces the run still sends are added to it.
  std::optional<std::string> untyped_text_;

  void set_status(const std::string& text);
  void dispatch(const AppCommand& command);
  void on_tick();
  void on_tap_retry_elapsed();
  void schedule_timers();

  // recording session
  void start_recording();
  void stop_recording();
  void test_recording();
  void on_trigger_pressed();
  void on_trigger_released();
  void on_release_stop_elapsed(std::uint64_t g);
  void on_lock_recording();
  void on_cancel_recording();
  void on_transcribing();
  void on_transcript_ready(const std::string& text);
  void on_transcription_finished();
  void on_no_speech_detected();
  void on_transcription_failed(const std::string& message);
  void retry_dictation();
  void show_retry_count();
  void show_overlay();
  void mark_overlay(OverlayState state);
  void arm_overlay_hide(std::uint8_t ticks);
  void clear_runtime_lock_state();
  void discard_active_recording();
  void start_transcription_run(std::filesystem::path recording);
  bool should_drop(const Envelope& envelope) const;

  // worker threads
  void retire(std::unique_ptr<WorkerHandle> worker);
  void cancel_workers();
  void reap_workers();

  // shortcut
  void capture_next_shortcut();
  void save_hotkey(std::uint64_t modifiers, std::uint16_t key_code);
  void reset_to_fn();

  // onboarding and login gate
  void show_onboarding();
  void sync_onboarding();
  void on_complete_onboarding();
  void prompt_for_login();
  void require_login();  // "Entre na plataforma" + login prompt

  // permissions, session, system
  void on_request_permissions();
  void on_request_microphone();
  void on_request_input_monitoring();
  void on_request_accessibility();
  void on_recheck_permissions();
  void on_logout();
  void on_open_downloads();
  void on_quit();
  void on_login_succeeded(const AuthConfig& auth);
  void on_session_refreshed(const AuthConfig& auth);
  void on_login_failed(const std::string& message);
  void on_permission_missing(const std::string& message);
  void on_recording_failed(const std::string& message);
  void on_save_engine_settings(const std::optional<EngineConfig>& engine);

  bool draining_ = false;
  std::unique_ptr<RepeatingTimer> tick_timer_;
  std::unique_ptr<RepeatingTimer> tap_retry_timer_;
};

// Start-up callback of the UI application: channel, menu, runtime, taps, state, start.
// `install_menu` receives a copy of the sender (the tray menu).
// `failed` is where transcription workers keep the recordings of failed dictations.
std::unique_ptr<RecorderApp> launch_application(
    Platform& platform, AppConfig config, std::filesystem::path config_path,
    const std::function<void(CommandSender)>& install_menu,
    std::optional<FailedDictations> failed = std::nullopt);

}  // namespace mirvo
