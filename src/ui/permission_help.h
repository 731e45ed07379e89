#pragma once
// What the permission buttons do on a Linux desktop, where there are no privacy panes: the
// microphone's opens the desktop's sound settings (GNOME, KDE or pavucontrol, whichever is
// installed); the others, and the microphone's when no sound settings exist, explain in a
// small window what is missing and how to fix it in this session.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "core/platform.h"

class QMessageBox;

namespace mirvo::ui {

struct SoundSettings {
  QString program;
  QStringList arguments;
};

// The first installed sound settings panel, preferring the current desktop's
// (XDG_CURRENT_DESKTOP); none when no known panel is on the PATH.
std::optional<SoundSettings> find_sound_settings();

// The explanations, in the words shown to the user.
QString microphone_help();
QString typing_help(bool granted, bool wayland_session);
QString shortcut_help(bool granted);

class PermissionHelp {
 public:
  using Finder = std::function<std::optional<SoundSettings>()>;
  using Launcher = std::function<bool(const SoundSettings&)>;
  PermissionHelp(Finder find = find_sound_settings, Launcher launch = start_detached);
  ~PermissionHelp();
  PermissionHelp(const PermissionHelp&) = delete;
  PermissionHelp& operator=(const PermissionHelp&) = delete;

  // The settings pane asked for, and whether that permission is there now.
  void open(SettingsPane pane, bool granted);

  // The open explanation window, if any (its object name is "permission-help").
  QMessageBox* window() const;

  static bool start_detached(const SoundSettings& settings);

 private:
  void explain(const QString& paragraph);

  Finder find_;
  Launcher launch_;
  QPointer<QMessageBox> box_;
  QStringList paragraphs_;
};

}  // namespace mirvo::ui
