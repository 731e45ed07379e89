#pragma once
// The platform seam: every operation of the operating system or the UI toolkit that
// the application state calls goes through one of these small interfaces.
// Unless stated otherwise they are called on the application thread only.
// Real back ends live in src/platform and src/ui; fakes for tests in src/platform/fake.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "channel.h"
#include "config.h"
#include "executor.h"
#include "result.h"

namespace mirvo {

struct SharedInputRuntime;
struct OnboardingSnapshot;

// ---- status line (the first line of the tray menu) ----
class StatusLine {
 public:
  virtual ~StatusLine() = default;
  virtual void set_status(const std::string& text) = 0;
  // How many failed dictations are kept for a retry (the menu's "Tentar novamente (N)").
  virtual void set_retry_count(std::size_t /*count*/) {}
  // A desktop notification (the tray icon's message).
  virtual void notify(const std::string& /*title*/, const std::string& /*body*/) {}
};

// ---- microphone ----
enum class MicrophoneAccess : std::uint8_t { NotDetermined, Authorized, Denied, Restricted };

// A running recording. It owns the file at `path` until `stop` hands it back.
class AudioRecorder {
 public:
  virtual ~AudioRecorder() = default;
  // Stops capturing, finishes the WAV file and returns its path. Called once.
  virtual std::filesystem::path stop() = 0;
  // Average power of the most recent audio in dBFS (-inf/-160 for silence).
  virtual float average_power_db() = 0;
};

class Microphone {
 public:
  virtual ~Microphone() = default;
  // Starts recording a 16 kHz mono 16-bit WAV file at `path`.
  virtual Result<std::unique_ptr<AudioRecorder>> start(const std::filesystem::path& path) = 0;
  virtual MicrophoneAccess microphone_access() = 0;
};

// ---- permissions ----
enum class SettingsPane : std::uint8_t { Microphone, Accessibility, InputMonitoring };

// How the text reaches the active app and how the shortcut reaches the application in this
// session. Synthetic key events and the global key tap are what the two permissions cover;
// a Wayland session has mechanisms of its own.
enum class TypingMechanism : std::uint8_t {
  KeyEvents,            // synthetic key events (Accessibility; XTest on X11)
  VirtualKeyboard,      // the compositor's virtual keyboard
  RemoteDesktopPortal,  // keysyms through the desktop's remote desktop portal (asks the user once)
  Clipboard,            // nothing can type: the text goes to the clipboard with a notification
};
enum class ShortcutMechanism : std::uint8_t {
  KeyTap,                 // the global key tap (Input Monitoring; XInput 2 on X11)
  GlobalShortcutsPortal,  // a global shortcut of the desktop, bound through its portal
  Evdev,                  // the keyboards' /dev/input devices, read directly
  CompositorBinding,      // a key binding of the compositor runs `mirvo trigger`
};
struct InputMechanisms {
  TypingMechanism typing = TypingMechanism::KeyEvents;
  ShortcutMechanism shortcut = ShortcutMechanism::KeyTap;
  // With GlobalShortcutsPortal: the keys the desktop bound the shortcut to, in its words
  // ("Ctrl+Space"); empty while none is chosen.
  std::string portal_trigger;
  bool operator==(const InputMechanisms&) const = default;
};

class Permissions {
 public:
  virtual ~Permissions() = default;
  // May post synthetic key events (macOS: AXIsProcessTrusted).
  virtual bool accessibility_trusted() = 0;
  // Asks for Accessibility with the system prompt; returns whether trusted now.
  virtual bool request_accessibility_access() = 0;
  // May read global key events (macOS: CGPreflightListenEventAccess).
  virtual bool listen_event_access() = 0;
  // macOS: CGRequestListenEventAccess; the result is not used.
  virtual void request_listen_event_access() = 0;
  // Asks for microphone access, then opens the Microphone settings pane.
  virtual void request_microphone() = 0;
  // Asks for all three permissions and opens all three panes.
  virtual void request_all() = 0;
  virtual void open_settings_pane(SettingsPane pane) = 0;
  // The mechanisms this session uses (asked again on every onboarding refresh).
  virtual InputMechanisms input_mechanisms() { return {}; }
};

// ---- input taps ----
// An installed tap; destroying it uninstalls it.
class TapHandle {
 public:
  virtual ~TapHandle() = default;
};

class InputTaps {
 public:
  virtual ~InputTaps() = default;
  // The global keyboard tap (error texts are shown to the user as permission notices).
  virtual Result<std::unique_ptr<TapHandle>> install_keyboard_tap(
      std::shared_ptr<SharedInputRuntime> runtime) = 0;
  // The Fn key monitor below the keyboard tap.
  virtual Result<std::unique_ptr<TapHandle>> install_fn_monitor(
      std::shared_ptr<SharedInputRuntime> runtime) = 0;
  // The configured trigger changed (the runtime already has it). A back end that registered
  // the trigger outside the process, as the desktop's global shortcut, registers it again.
  virtual void trigger_changed(const Trigger& /*trigger*/) {}
};

// ---- overlay ----
enum class OverlayState : std::uint8_t { Recording, Transcribing, Writing, NoSpeech, Done, Failed };

// An open overlay window; destroying the handle removes the window.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  // A new recording while the window still exists: back to Recording.
  virtual Status show_again() = 0;
  virtual Status set_state(OverlayState state) = 0;
  // dB level of the recorder, or none when no recording is active.
  virtual Status push_level(std::optional<float> level_db) = 0;
};

class OverlayWindows {
 public:
  virtual ~OverlayWindows() = default;
  virtual Result<std::unique_ptr<OverlayWindow>> open(CommandSender sender) = 0;
};

// ---- onboarding window ----
class OnboardingWindow {
 public:
  virtual ~OnboardingWindow() = default;  // closes the window
  // Hands over a new snapshot and redraws. False when the user closed the window.
  virtual bool update_snapshot(const OnboardingSnapshot& snapshot) = 0;
  // Brings the window to the front. False when the user closed the window.
  virtual bool activate() = 0;
};

class OnboardingWindows {
 public:
  virtual ~OnboardingWindows() = default;
  virtual Result<std::unique_ptr<OnboardingWindow>> open(const OnboardingSnapshot& snapshot,
                                                         CommandSender sender) = 0;
};

// ---- worker threads ----
// A worker thread the application owns. cancel() asks it to stop soon (an upload in flight
// within a second) and returns at once; destroying the handle cancels the worker and waits
// for its thread to end. Application thread only.
class WorkerHandle {
 public:
  virtual ~WorkerHandle() = default;
  virtual void cancel() = 0;
  // True once the thread has done its last step; destroying the handle then does not wait.
  virtual bool finished() const = 0;
};

// ---- login ----
class LoginDialog {
 public:
  virtual ~LoginDialog() = default;
  // Modal; true when the user chose to sign in in the browser.
  virtual bool should_start_browser_login() = 0;
};

struct StartedLogin {
  std::string page_url;                  // to open in the browser
  std::unique_ptr<WorkerHandle> poller;  // the polling thread
};

class LoginFlow {
 public:
  virtual ~LoginFlow() = default;
  // Starts the polling thread; returns it with the page URL to open in the browser.
  virtual Result<StartedLogin> start_login_flow(CommandSender sender,
                                                const std::string& platform_url) = 0;
};

// ---- transcription ----
// Where a recording is sent: the Mirvo platform with the stored session, or the user's own
// engine.
using TranscriptionTarget = std::variant<AuthConfig, EngineConfig>;

class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // Starts a worker that owns `recording` from now on and reports by command. None when
  // the thread could not start (that failure is already reported on `sender`).
  virtual std::unique_ptr<WorkerHandle> spawn_transcription(CommandSender sender,
                                                            TranscriptionTarget target,
                                                            std::filesystem::path recording) = 0;
};

// ---- engine settings ----
// The dialog that chooses the transcription engine. open() shows it (or brings it to the
// front) and returns at once; saving sends SaveEngineSettings on `sender`.
class EngineSettings {
 public:
  virtual ~EngineSettings() = default;
  virtual void open(const std::optional<EngineConfig>& current, CommandSender sender) = 0;
};

// ---- text output ----
class TextInserter {
 public:
  virtual ~TextInserter() = default;
  // Types `text` into the focused application. Synchronous.
  virtual Status insert_text(const std::string& text) = 0;
  // After a failed insert_text: how many bytes at the start of its text were typed
  // (whole characters); 0 when not known.
  virtual std::size_t typed_before_failure() const { return 0; }
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void set_text(const std::string& text) = 0;
};

// ---- updates ----
class Updater {
 public:
  virtual ~Updater() = default;
  virtual void initialize() = 0;  // idempotent
  virtual void check_for_updates() = 0;
};

// ---- desktop ----
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual void open_url(const std::string& url) = 0;
  virtual void open_folder(const std::filesystem::path& folder) = 0;
  // The user's Downloads folder, or none when no home directory can be found.
  virtual std::optional<std::filesystem::path> downloads_folder() = 0;
  // Ends the UI application.
  virtual void quit() = 0;
};

// Everything the application state talks to. The references outlive the state.
struct Platform {
  StatusLine& status;
  Microphone& microphone;
  Permissions& permissions;
  InputTaps& taps;
  OverlayWindows& overlays;
  OnboardingWindows& onboarding;
  LoginDialog& login_dialog;
  LoginFlow& login_flow;
  Transcriber& transcriber;
  TextInserter& text;
  Clipboard& clipboard;
  Updater& updater;
  Desktop& desktop;
  Executor& executor;
  const Clock& clock;
  EngineSettings& engine_settings;
};

}  // namespace mirvo
