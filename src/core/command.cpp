#include "command.h"

#include <array>

namespace mirvo {

namespace {
constexpr std::array<std::string_view, 35> kNames = {
    "TriggerPressed",      "TriggerReleased",       "ReleaseStopElapsed",   "FinishRecording",
    "LockRecording",       "CancelRecording",       "Tick",                 "CaptureShortcut",
    "ShortcutCaptured",    "ResetTriggerToFn",      "RequestPermissions",   "RequestMicrophone",
    "RequestInputMonitoring", "RequestAccessibility", "ShowOnboarding",     "RecheckPermissions",
    "CompleteOnboarding",  "Login",                 "Logout",               "TestRecording",
    "OpenDownloads",       "InitializeUpdater",     "CheckForUpdates",      "Quit",
    "LoginSucceeded",      "SessionRefreshed",      "LoginFailed",          "PermissionMissing",
    "RecordingFailed",     "NoSpeechDetected",      "Transcribing",         "TranscriptReady",
    "TranscriptionFinished", "TranscriptionFailed",  "RetryDictation"};
}  // namespace

std::string_view command_name(const AppCommand& command) { return kNames[command.index()]; }

}  // namespace mirvo
