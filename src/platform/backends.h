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
#include <string>

#include "core/platform.h"

namespace mirvo::linux_backend {

std::unique_ptr<Microphone> make_microphone();
// `open_pane` receives the settings panes asked for, with whether that permission is
// there; without one they are only logged.
std::unique_ptr<Permissions> make_permissions(
    std::function<void(SettingsPane pane, bool granted)> open_pane = {});
std::unique_ptr<InputTaps> make_input_taps();
// The typer of this session (session.h): XTest on X11; on Wayland the compositor's virtual
// keyboard, else the desktop's remote desktop portal (needs a QCoreApplication), and where
// there is neither an inserter that fails at once without typing anything, so the
// application hands the whole text over on the clipboard with a notification.
class PastingClipboard;

// The clipboard of a Wayland session held by a connection of the app's own, without the
// focus: through the compositor's data control (sway and the other wlroots compositors, KDE
// Plasma), else as the X11 selection of XWayland when there is a display (GNOME's mutter
// hands that to its Wayland clients). None elsewhere (X11, or neither works), where the
// toolkit's clipboard is the one; a line says why.
std::shared_ptr<PastingClipboard> make_session_clipboard();

// What typing through the desktop's remote desktop portal keeps in the configuration.
struct PortalTyping {
  std::optional<std::string> restore_token;
  std::function<void(const std::string&)> store_token;  // a new token, on the typing thread
  // A text waits for the user's answer to the desktop's question (a command line). Otherwise
  // it waits only a moment for a start under way and then fails, so the application thread
  // never waits on the user.
  bool wait_for_answer = false;
  // The clipboard the rest of a text the desktop's layout cannot type is pasted through
  // (held by the application for as long as it runs). None: that rest is left over.
  std::shared_ptr<PastingClipboard> clipboard;
};
std::unique_ptr<TextInserter> make_text_inserter(PortalTyping portal = {});

struct TypingChoice {
  std::unique_ptr<TextInserter> inserter;
  std::string mechanism;  // what types, in a few English words (for `mirvo type`); empty: none
  std::string reason;     // why the better mechanisms are not used; empty when none was skipped
  TypingMechanism kind = TypingMechanism::Clipboard;  // the same, for the permissions' rows
};
TypingChoice choose_text_inserter(PortalTyping portal = {});
std::unique_ptr<Updater> make_updater();

// The user's download folder: XDG_DOWNLOAD_DIR from user-dirs.dirs, else ~/Downloads;
// none when no home directory is known. For Desktop::downloads_folder.
std::optional<std::filesystem::path> xdg_download_dir();

}  // namespace mirvo::linux_backend
