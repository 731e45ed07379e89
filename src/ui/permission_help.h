#pragma once
// What the permission buttons do on a Linux desktop, where there are no privacy panes: the
// microphone's opens the desktop's sound settings (GNOME, KDE or pavucontrol, whichever is
// installed); the others, and the microphone's when no sound settings exist, explain in a
// small window what is missing and how to fix it in this session: in a Wayland session, what
// the compositor offers and the lines to paste for its key binding.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// The Wayland compositor of the session, as far as its environment names it.
enum class Compositor : std::uint8_t { Unknown, Sway, Hyprland, River, Gnome, Kde };

struct CompositorEnvironment {
  std::optional<std::string> current_desktop;    // XDG_CURRENT_DESKTOP
  std::optional<std::string> swaysock;           // SWAYSOCK
  std::optional<std::string> hyprland_instance;  // HYPRLAND_INSTANCE_SIGNATURE
};
CompositorEnvironment compositor_environment();
// The compositors' own sockets first, then the desktop names (any of XDG_CURRENT_DESKTOP's
// colon-separated entries, in any case).
Compositor detect_compositor(const CompositorEnvironment& environment);
// In a Wayland session its compositor; none in an X11 session.
std::optional<Compositor> wayland_compositor();

// What to paste for `mirvo trigger`: the configuration lines of sway, Hyprland and river (hold
// Control+Space to talk), the command of a GNOME or KDE custom shortcut; none when the
// compositor is not known.
QStringList binding_lines(Compositor compositor);

// The explanations, in the words shown to the user. In a Wayland session they follow the
// mechanism in use; there "granted" alone means the compositor's virtual keyboard and
// keyboards readable in /dev/input.
QString microphone_help();
QString typing_help(bool granted, bool wayland_session);
QString shortcut_help(bool granted);
QString wayland_typing_help(TypingMechanism mechanism);
QString wayland_shortcut_help(const InputMechanisms& mechanisms, Compositor compositor);
QString wayland_shortcut_help(bool granted, Compositor compositor);

class PermissionHelp {
 public:
  using Finder = std::function<std::optional<SoundSettings>()>;
  using Launcher = std::function<bool(const SoundSettings&)>;
  // `wayland`: the compositor of a Wayland session, none on X11.
  PermissionHelp(Finder find = find_sound_settings, Launcher launch = start_detached,
                 std::optional<Compositor> wayland = wayland_compositor());
  ~PermissionHelp();
  PermissionHelp(const PermissionHelp&) = delete;
  PermissionHelp& operator=(const PermissionHelp&) = delete;

  // The settings pane asked for, whether that permission is there now and, in a Wayland
  // session, the mechanisms in use (without them, those "granted" stands for).
  void open(SettingsPane pane, bool granted);
  void open(SettingsPane pane, bool granted, const InputMechanisms& mechanisms);

  // The open explanation window, if any (its object name is "permission-help").
  QMessageBox* window() const;

  static bool start_detached(const SoundSettings& settings);

 private:
  void explain(const QString& paragraph);

  Finder find_;
  Launcher launch_;
  std::optional<Compositor> wayland_;
  QPointer<QMessageBox> box_;
  QStringList paragraphs_;
};

}  // namespace mirvo::ui
