#pragma once
// Who the application is to the desktop: its id (the installed .desktop file's name, the
// X11 window class, what the desktop portals know it by), its name and its icon.
#include <QIcon>
#include <QString>

namespace mirvo::ui {

inline constexpr const char* kAppId = "mirvo-recorder";
inline constexpr const char* kAppName = "Mirvo Recorder";

// The application icon (the badge), from the embedded sizes; empty if they are missing.
QIcon app_icon();

// Names the running application after kAppId/kAppName and gives every window the icon.
void apply_app_identity();

}  // namespace mirvo::ui
