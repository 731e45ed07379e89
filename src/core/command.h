#pragma once
// AppCommand: everything that can happen to the application, in one tagged union.
// Commands are plain values; buttons keep one and send copies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config.h"

namespace mirvo {

namespace cmd {
struct TriggerPressed {
  bool operator==(const TriggerPressed&) const = default;
};
struct TriggerReleased {
  bool operator==(const TriggerReleased&) const = default;
};
struct ReleaseStopElapsed {
  std::uint64_t generation = 0;
  bool operator==(const ReleaseStopElapsed&) const = default;
};
struct FinishRecording {
  bool operator==(const FinishRecording&) const = default;
};
struct LockRecording {
  bool operator==(const LockRecording&) const = default;
};
struct CancelRecording {
  bool operator==(const CancelRecording&) const = default;
};
struct Tick {
  bool operator==(const Tick&) const = default;
};
struct CaptureShortcut {
  bool operator==(const CaptureShortcut&) const = default;
};
struct ShortcutCaptured {
  std::uint64_t modifiers = 0;
  std::uint16_t key_code = 0;
  bool operator==(const ShortcutCaptured&) const = default;
};
struct ResetTriggerToFn {
  bool operator==(const ResetTriggerToFn&) const = default;
};
struct RequestPermissions {
  bool operator==(const RequestPermissions&) const = default;
};
struct RequestMicrophone {
  bool operator==(const RequestMicrophone&) const = default;
};
struct RequestInputMonitoring {
  bool operator==(const RequestInputMonitoring&) const = default;
};
struct RequestAccessibility {
  bool operator==(const RequestAccessibility&) const = default;
};
struct ShowOnboarding {
  bool operator==(const ShowOnboarding&) const = default;
};
struct RecheckPermissions {
  bool operator==(const RecheckPermissions&) const = default;
};
struct CompleteOnboarding {
  bool operator==(const CompleteOnboarding&) const = default;
};
struct Login {
  bool operator==(const Login&) const = default;
};
struct Logout {
  bool operator==(const Logout&) const = default;
};
struct TestRecording {
  bool operator==(const TestRecording&) const = default;
};
struct OpenDownloads {
  bool operator==(const OpenDownloads&) const = default;
};
struct InitializeUpdater {
  bool operator==(const InitializeUpdater&) const = default;
};
struct CheckForUpdates {
  bool operator==(const CheckForUpdates&) const = default;
};
struct Quit {
  bool operator==(const Quit&) const = default;
};
struct LoginSucceeded {
  AuthConfig auth;
  bool operator==(const LoginSucceeded&) const = default;
};
struct SessionRefreshed {
  AuthConfig auth;
  bool operator==(const SessionRefreshed&) const = default;
};
struct LoginFailed {
  std::string message;
  bool operator==(const LoginFailed&) const = default;
};
struct PermissionMissing {
  std::string message;
  bool operator==(const PermissionMissing&) const = default;
};
struct RecordingFailed {
  std::string message;
  bool operator==(const RecordingFailed&) const = default;
};
struct NoSpeechDetected {
  bool operator==(const NoSpeechDetected&) const = default;
};
struct Transcribing {
  bool operator==(const Transcribing&) const = default;
};
struct TranscriptReady {
  std::string text;
  bool operator==(const TranscriptReady&) const = default;
};
struct TranscriptionFinished {
  bool operator==(const TranscriptionFinished&) const = default;
};
struct TranscriptionFailed {
  std::string message;
  bool operator==(const TranscriptionFailed&) const = default;
};
// The 2-second retry timer that runs while the keyboard tap is missing and no tick is.
struct TapRetryElapsed {
  bool operator==(const TapRetryElapsed&) const = default;
};
// Transcribe the most recent kept recording of a failed dictation again.
struct RetryDictation {
  bool operator==(const RetryDictation&) const = default;
};
// Open the dialog that chooses the transcription engine.
struct OpenEngineSettings {
  bool operator==(const OpenEngineSettings&) const = default;
};
// The dialog saved: the user's own engine, or none to go back to the Mirvo platform.
struct SaveEngineSettings {
  std::optional<EngineConfig> engine;
  bool operator==(const SaveEngineSettings&) const = default;
};
// The desktop's remote desktop portal gave a new restore token: keep it in the file.
struct StoreRemoteDesktopToken {
  std::string token;
  bool operator==(const StoreRemoteDesktopToken&) const = default;
};
}  // namespace cmd

// The alternatives, in their fixed order.
using AppCommand = std::variant<
    cmd::TriggerPressed, cmd::TriggerReleased, cmd::ReleaseStopElapsed, cmd::FinishRecording,
    cmd::LockRecording, cmd::CancelRecording, cmd::Tick, cmd::CaptureShortcut,
    cmd::ShortcutCaptured, cmd::ResetTriggerToFn, cmd::RequestPermissions, cmd::RequestMicrophone,
    cmd::RequestInputMonitoring, cmd::RequestAccessibility, cmd::ShowOnboarding,
    cmd::RecheckPermissions, cmd::CompleteOnboarding, cmd::Login, cmd::Logout, cmd::TestRecording,
    cmd::OpenDownloads, cmd::InitializeUpdater, cmd::CheckForUpdates, cmd::Quit,
    cmd::LoginSucceeded, cmd::SessionRefreshed, cmd::LoginFailed, cmd::PermissionMissing,
    cmd::RecordingFailed, cmd::NoSpeechDetected, cmd::Transcribing, cmd::TranscriptReady,
    cmd::TranscriptionFinished, cmd::TranscriptionFailed, cmd::TapRetryElapsed, cmd::RetryDictation,
    cmd::OpenEngineSettings, cmd::SaveEngineSettings, cmd::StoreRemoteDesktopToken>;

static_assert(std::variant_size_v<AppCommand> == 39);

// The alternative's name, e.g. "TriggerPressed".
std::string_view command_name(const AppCommand& command);

}  // namespace mirvo
