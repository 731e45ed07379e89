/*
 * Gives each command a printable name by using the variant's index as a position in a constant
 * table. The table and the list of alternatives in AppCommand are two separate lists that must
 * stay in the same order. Nothing of a command's content is in the result, so the name of a
 * LoginSucceeded shows no tokens and that of a TranscriptReady no text.
 */
#include "command.h"

#include <array>

namespace mirvo {

namespace {
// Sized by its entries, so a command added without a name fails to build.
constexpr auto kNames = std::to_array<std::string_view>({"TriggerPressed",
                                                         "TriggerReleased",
                                                         "ReleaseStopElapsed",
                                                         "FinishRecording",
                                                         "LockRecording",
                                                         "CancelRecording",
                                                         "Tick",
                                                         "CaptureShortcut",
                                                         "ShortcutCaptured",
                                                         "ResetTriggerToFn",
                                                         "RequestPermissions",
                                                         "RequestMicrophone",
                                                         "RequestInputMonitoring",
                                                         "RequestAccessibility",
                                                         "ShowOnboarding",
                                                         "RecheckPermissions",
                                                         "CompleteOnboarding",
                                                         "Login",
                                                         "Logout",
                                                         "TestRecording",
                                                         "OpenDownloads",
                                                         "InitializeUpdater",
                                                         "CheckForUpdates",
                                                         "Quit",
                                                         "LoginSucceeded",
                                                         "SessionRefreshed",
                                                         "LoginFailed",
                                                         "PermissionMissing",
                                                         "RecordingFailed",
                                                         "NoSpeechDetected",
                                                         "Transcribing",
                                                         "TranscriptReady",
                                                         "TranscriptionFinished",
                                                         "TranscriptionFailed",
                                                         "TapRetryElapsed",
                                                         "RetryDictation",
                                                         "OpenEngineSettings",
                                                         "SaveEngineSettings",
                                                         "StoreRemoteDesktopToken"});
// Compares counts, not order. A 40th alternative without a name stops the build (39 against 40),
// but swapping two entries in just one of the lists still compiles and gives both commands the
// wrong name. Insert a new name at the same position as its alternative.
static_assert(kNames.size() == std::variant_size_v<AppCommand>,
              "one name per AppCommand alternative");
}  // namespace

// LockRecording, for example, is alternative 4, counted from 0, and kNames[4] is "LockRecording".
// The view points at a string literal, so it stays valid after `command` is gone. The command must
// hold a value: a variant left valueless by an exception has no index inside the table.
std::string_view command_name(const AppCommand& command) { return kNames[command.index()]; }

}  // namespace mirvo
