/*
 * Reads two environment variables into a plain value, and picks the session kind and Qt platform
 * from values passed in.
 */
#include "session.h"

#include <cstdlib>

namespace mirvo::linux_backend {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  // A copy, because a later change of the environment may overwrite what `getenv` points to.
  return std::string(value);
}

}  // namespace

SessionEnvironment session_environment() {
  return SessionEnvironment{variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE")};
}

SessionKind detect_session(const SessionEnvironment& environment) {
  const auto& type = environment.session_type;
  // An unset type equals neither name, so it falls through to the compositor's name, as "tty"
  // does.
  if (type == "wayland") return SessionKind::Wayland;
  if (type == "x11") return SessionKind::X11;
  const bool named = environment.wayland_display && !environment.wayland_display->empty();
  return named ? SessionKind::Wayland : SessionKind::X11;
}

std::optional<std::string> qt_platform_for(SessionKind session,
                                           const std::optional<std::string>& user_choice) {
  if (session != SessionKind::Wayland) return std::nullopt;
  if (user_choice && !user_choice->empty()) return std::nullopt;
  return std::string("xcb;wayland");
}

}  // namespace mirvo::linux_backend
