#pragma once
// Starting the application at login: a desktop entry in the user's autostart folder,
// "$XDG_CONFIG_HOME/autostart/mirvo-recorder.desktop" (or ~/.config/autostart/...). The
// file itself is the setting: present means on.
#include <QString>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace mirvo::ui {

// None when neither XDG_CONFIG_HOME (absolute) nor a home directory is known.
std::optional<std::filesystem::path> autostart_file();
bool autostart_enabled();
// Writes the entry (starting `executable`) or removes it.
Status set_autostart(bool enabled, const QString& executable);

// The entry's text; the executable is quoted as desktop entries require when needed.
std::string autostart_entry(const QString& executable);

}  // namespace mirvo::ui
