#pragma once
// Which kind of desktop session the application runs in, read from the environment the
// session gives its programs. On Wayland the keys and the typing need back ends of their own,
// while the Qt UI keeps running through XWayland (its overlay can place itself only there).
#include <optional>
#include <string>

namespace mirvo::linux_backend {

enum class SessionKind { X11, Wayland };

// The variables that decide it; none when unset (an empty value counts as unset).
struct SessionEnvironment {
  std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
  std::optional<std::string> session_type;     // XDG_SESSION_TYPE
};

SessionEnvironment session_environment();

// Wayland when the session says so (XDG_SESSION_TYPE=wayland), or when a compositor is named
// (WAYLAND_DISPLAY) and the session does not say it is an X11 one: a compositor started by
// hand from a console leaves XDG_SESSION_TYPE at "tty", while a Wayland compositor nested in
// an X11 session must not move the application away from the X server it runs on.
SessionKind detect_session(const SessionEnvironment& environment);
inline SessionKind detect_session() { return detect_session(session_environment()); }

// The QT_QPA_PLATFORM to set before the UI starts, or none to leave it as it is: in a Wayland
// session the X11 platform (XWayland), with the native one as a fallback when no X server is
// there; nothing when the user chose a platform.
std::optional<std::string> qt_platform_for(SessionKind session,
                                           const std::optional<std::string>& user_choice);

}  // namespace mirvo::linux_backend
