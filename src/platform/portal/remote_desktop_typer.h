#pragma once
// Typing through the desktop's remote desktop portal (org.freedesktop.portal.RemoteDesktop,
// GNOME and KDE Plasma in a Wayland session): each character as a keysym pressed and
// released, so any Unicode text arrives whatever the user's layout. The portal asks the user
// once whether the app may control the keyboard; the restore token it gives back skips that
// question at the next start, and every new one is handed to `store_token` for the
// configuration file.
//
// The session is started as soon as the typer is made, on a thread of the typer's own, while
// the application goes on: the desktop may show its question for as long as the user takes.
// A text waits for a start under way only up to `session_wait`, then fails at once (the
// application puts it on the clipboard); so does every text while the desktop still asks.
// After the user refused, the typer fails at once for the rest of the run, instead of asking
// at every dictation. A session the desktop ends is started anew at the next text.
//
// The desktop drops a keysym its current keymap has on no key (plain, Shift or AltGr level
// of the group in use) and still answers success: when the keymap is known, a text is typed
// up to its first character the keymap lacks, and the rest is pasted from the clipboard
// (`paste`), or the typer fails there. A character the keymap types with a dead key goes as
// the dead key and the letter; the client joins them.
//
// Caps Lock: the desktop presses the key of each keysym at its level, and a Caps Lock the
// user locked applies to those keys as to the user's own: on KDE Plasma 5.27 every letter
// would arrive in the other case ("hELLO" for "Hello"; á, ç and the rest too). Where the
// compositor tells the lock, the keymap given here is the one for it
// (linux_backend::CompositorKeymap: the other case of each letter goes, and the lock turns it
// back). KWin tells it through its key state protocol (org_kde_kwin_keystate) to the installed
// app, whose .desktop file asks for it (X-KDE-Wayland-Interfaces). Elsewhere (GNOME, or the
// app run from another path than its .desktop file's Exec) the typer cannot see the lock: the
// compositor tells it only to the focused client (wl_keyboard.modifiers) and neither portal
// says it, so letters come out in the other case while it is locked.
#include <QDBusConnection>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "core/platform.h"

namespace mirvo::portal {

inline constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";

// Each character the desktop's keymap types, with the keysyms that type it pressed one after
// the other (a dead key and a letter for á on a layout with dead keys).
using KeysymsByCharacter = std::unordered_map<char32_t, std::vector<std::uint32_t>>;

struct RemoteDesktopTyping {
  // Registered with the portal first, where it has a registry (the .desktop file's name).
  std::string app_id;
  std::optional<std::string> restore_token;
  // Receives each new restore token, on the typing thread. Never log it.
  std::function<void(const std::string&)> store_token;
  // After every piece, as on every platform.
  std::chrono::microseconds piece_pause{1000};
  // Before each character typed with a dead key. A client may join the dead key and its
  // letter at once, while the keys before them still wait in its queue, and put the character
  // before them: Qt 6.4 on KWin does when it takes in several keys in one go, as it does when
  // busy. Nothing tells when the client has taken the keys in; the pause leaves it the time
  // (50 ms was not always enough on a machine whose cores were all busy).
  std::chrono::milliseconds dead_key_pause{100};
  // How long the user may take to answer the portal's question.
  std::chrono::milliseconds answer_limit{std::chrono::minutes(2)};
  // How long a text waits for a session still starting before it fails. A command line,
  // where waiting is fine, sets the answer limit.
  std::chrono::milliseconds session_wait{std::chrono::seconds(3)};
  // The characters the desktop's current keymap types, each with its keysyms (levels 0..2 of
  // its first group). Asked before each text, on the typing thread. Null: the desktop has no
  // keyboard yet, and a text is not typed at all. Unset (the keymap cannot be read): each
  // character goes as its own keysym, and the desktop may drop some.
  std::function<std::shared_ptr<const KeysymsByCharacter>()> keymap;
  // What the typer does with the rest of a text from its first character the keymap lacks:
  // hands it to `paste` with a function that presses the paste key (Shift+Insert, which
  // pastes the clipboard in Qt, GTK and terminal fields alike, on a key every layout has)
  // through the portal. `paste` puts the rest on the clipboard, presses the key and waits for
  // the application to take the text. Unset, or when it fails: the typer fails at that
  // character, and the rest is the application's to keep.
  std::function<Status(const std::string& rest, const std::function<Status()>& press_paste)> paste;
};

// An error when the portal does not offer remote desktops on `bus` (asks for the interface's
// version); otherwise the session starts in the background. `bus` must be a connection of
// its own, on which nothing called the portal yet. Needs a QCoreApplication.
Result<std::unique_ptr<TextInserter>> make_remote_desktop_typer(QDBusConnection bus,
                                                                RemoteDesktopTyping typing);

}  // namespace mirvo::portal
