#pragma once
// Typing through the desktop's remote desktop portal (org.freedesktop.portal.RemoteDesktop,
// GNOME and KDE Plasma in a Wayland session): each character as a keysym pressed and
// released, so any Unicode text arrives whatever the user's layout. The portal asks the user
// once whether the app may control the keyboard; the restore token it gives back skips that
// question at the next start, and every new one is handed to `store_token` for the
// configuration file.
//
// The session is started at the first text, from the thread that types (the application
// thread): it waits there for the portal's answers, which a thread of the typer's own
// receives. After the user refused, the typer fails at once for the rest of the run, so the
// application puts the text on the clipboard instead of asking at every dictation.
#include <QDBusConnection>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/platform.h"

namespace mirvo::portal {

inline constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";

struct RemoteDesktopTyping {
  // Registered with the portal first, where it has a registry (the .desktop file's name).
  std::string app_id;
  std::optional<std::string> restore_token;
  // Receives each new restore token, on the typing thread. Never log it.
  std::function<void(const std::string&)> store_token;
  // After every piece, as on every platform.
  std::chrono::microseconds piece_pause{1000};
  // How long the user may take to answer the portal's question.
  std::chrono::milliseconds answer_limit{std::chrono::minutes(2)};
};

// An error when the portal does not offer remote desktops on `bus` (asks for the interface's
// version). `bus` must be a connection of its own, on which nothing called the portal yet.
// Needs a QCoreApplication.
Result<std::unique_ptr<TextInserter>> make_remote_desktop_typer(QDBusConnection bus,
                                                                RemoteDesktopTyping typing);

}  // namespace mirvo::portal
