#pragma once
// The Linux back ends of the platform seam (X11, evdev, PulseAudio through Qt Multimedia).
// The application wires these in; the fakes in src/platform/fake stay for unit tests.
//
// Threads: the keyboard tap and the Fn monitor read their devices on threads of their own
// and run the toolkit-free tap logic there, with the runtime mutex held; they only send
// commands, so no hop through the application thread is needed. Everything else is called
// on the application thread. The microphone needs a QCoreApplication (or QGuiApplication)
// to exist; it runs its capture on a thread of its own.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/platform.h"

namespace mirvo::linux_backend {

std::unique_ptr<Microphone> make_microphone();
// `open_pane` receives the settings panes asked for, with whether that permission is
// there; without one they are only logged.
std::unique_ptr<Permissions> make_permissions(
    std::function<void(SettingsPane pane, bool granted)> open_pane = {});
std::unique_ptr<InputTaps> make_input_taps();
std::unique_ptr<TextInserter> make_text_inserter();
std::unique_ptr<Updater> make_updater();

// The user's download folder: XDG_DOWNLOAD_DIR from user-dirs.dirs, else ~/Downloads;
// none when no home directory is known. For Desktop::downloads_folder.
std::optional<std::filesystem::path> xdg_download_dir();

}  // namespace mirvo::linux_backend
