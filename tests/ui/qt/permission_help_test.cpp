// The permission buttons on Linux: the microphone's opens the installed sound settings,
// the others (and the microphone's without sound settings) explain in one small window.
#include <gtest/gtest.h>

#include <QFile>
#include <QMessageBox>

#include "qt_test_util.h"
#include "ui/app_identity.h"
#include "ui/permission_help.h"

namespace mirvo::ui::testing {
namespace {

// Stands in for the launcher: remembers what it was asked to start and decides how that went.
// make_help's callback keeps a reference to it, so it must be declared before the PermissionHelp
// that uses it.
struct Launches {
  // One entry per launch attempt, failed ones included, with program and arguments joined by
  // spaces.
  std::vector<QString> programs;
  // Returned to PermissionHelp as the launch result; false plays a panel that is installed but
  // fails to start.
  bool succeed = true;
};

// Builds a PermissionHelp that touches nothing on the machine: the lookup returns the fixed
// `found`, and the launch only writes to `launches`. Passing nullopt for `found` means no sound
// settings are installed.
PermissionHelp make_help(Launches& launches, std::optional<SoundSettings> found,
                         std::optional<Compositor> wayland = std::nullopt) {
  return PermissionHelp([found] { return found; },
                        [&launches](const SoundSettings& s) {
                          // SoundSettings{"pavucontrol", {"--tab=4"}} is recorded as "pavucontrol
                          // --tab=4". The entry is added before the result is returned, so a
                          // failed launch is recorded too.
                          launches.programs.push_back(s.program + " " + s.arguments.join(' '));
                          return launches.succeed;
                        },
                        wayland);
}

TEST(PermissionHelp, MicrophoneOpensTheSoundSettingsOrExplains) {
  Launches launches;
  {
    // The inner scope ends this helper before the second one is made, so the two never have
    // windows at the same time.
    PermissionHelp help = make_help(launches, SoundSettings{"pavucontrol", {"--tab=4"}});
    help.open(SettingsPane::Microphone, true);
    EXPECT_EQ(launches.programs, std::vector<QString>{"pavucontrol --tab=4"});
    EXPECT_EQ(help.window(), nullptr) << "nothing to explain when the panel opened";

    launches.succeed = false;  // the panel is there but does not start
    // The same helper is used again: the earlier success must not stop it from explaining a later
    // failure.
    help.open(SettingsPane::Microphone, true);
    ASSERT_NE(help.window(), nullptr);
    EXPECT_EQ(help.window()->text(), microphone_help());
  }
  // Deletions queued when the first helper went away run here, before the next window is created.
  settle();
  // Two attempts were recorded above, the successful and the failed one; without clearing them the
  // empty() check below could not show that nothing new was launched.
  launches.programs.clear();
  PermissionHelp none = make_help(launches, std::nullopt);
  none.open(SettingsPane::Microphone, true);
  EXPECT_TRUE(launches.programs.empty());
  ASSERT_NE(none.window(), nullptr);
  EXPECT_TRUE(none.window()->isVisible());
  EXPECT_EQ(none.window()->windowTitle(), QString::fromLatin1(kAppName));
  EXPECT_EQ(none.window()->objectName(), QStringLiteral("permission-help"));
}

// Covers how texts are merged: each pane's explanation is added once, in the order the panes were
// first opened, and closing the window forgets them.
TEST(PermissionHelp, OneWindowCollectsTheExplanationsUntilClosed) {
  Launches launches;
  PermissionHelp help = make_help(launches, std::nullopt);
  help.open(SettingsPane::Accessibility, false);
  help.open(SettingsPane::InputMonitoring, true);
  help.open(SettingsPane::Accessibility, false);  // asked again: not repeated
  QMessageBox* box = help.window();
  ASSERT_NE(box, nullptr);
  const QString text = box->text();
  // No compositor was given to make_help, so this test accepts the typing text of either kind of
  // session.
  EXPECT_TRUE(text.startsWith(typing_help(false, false)) ||
              text.startsWith(typing_help(false, true)))
      << text.toStdString();
  // The repeated Accessibility request came last, yet the shortcut text still ends the window: a
  // repeat neither appends nor moves anything.
  EXPECT_TRUE(text.endsWith(shortcut_help(true))) << text.toStdString();
  // The start and end checks alone would miss a second copy in between, so the typing section's
  // words are counted.
  EXPECT_EQ(text.count(QStringLiteral("Digitar no app ativo")), 1);

  box->close();
  // Lets the work queued by the close finish before the helper is asked for a window again; `box`
  // must not be used after this.
  settle();
  help.open(SettingsPane::InputMonitoring, false);
  ASSERT_NE(help.window(), nullptr);
  // Exact equality, not a search: a leftover typing text or the earlier granted version of the
  // shortcut text would fail here.
  EXPECT_EQ(help.window()->text(), shortcut_help(false)) << "a closed window starts over";
}

// Looks only for the key words of each text, so the sentences around them can be reworded. The
// first argument says whether the permission is granted; typing_help's second one says whether the
// session is Wayland.
TEST(PermissionHelp, TextsSayWhatIsMissingAndHowToFixIt) {
  EXPECT_TRUE(typing_help(false, false).contains("XTest"));
  EXPECT_TRUE(typing_help(false, true).contains("Wayland"));
  EXPECT_TRUE(typing_help(true, false).contains("liberado"));
  EXPECT_TRUE(shortcut_help(false).contains("XInput 2"));
  // The rules file and the menu item must be named in both states, since a granted permission does
  // not make them irrelevant to the reader.
  for (bool granted : {true, false}) {
    EXPECT_TRUE(shortcut_help(granted).contains("70-mirvo-recorder-fn.rules"));
    EXPECT_TRUE(shortcut_help(granted).contains("Configurar atalho..."));
  }
}

// The desktop name may be one entry of a colon-separated list, as in "ubuntu:GNOME", and "kde"
// counts like "KDE". The whole entry has to match, so "GNOME-Flashback" is Unknown rather than
// Gnome.
TEST(PermissionHelp, CompositorFromTheSessionsEnvironment) {
  struct Case {
    // Filled by position: the desktop's name, then the value that identifies Sway, then the one
    // that identifies Hyprland. nullopt is a variable that is not set.
    CompositorEnvironment env;
    Compositor compositor;
  } cases[] = {
      {{"sway", std::nullopt, std::nullopt}, Compositor::Sway},
      {{std::nullopt, "/run/user/1000/sway-ipc.1000.42.sock", std::nullopt}, Compositor::Sway},
      {{"Hyprland", std::nullopt, std::nullopt}, Compositor::Hyprland},
      {{std::nullopt, std::nullopt, "v0.41_1718000000"}, Compositor::Hyprland},
      {{"river", std::nullopt, std::nullopt}, Compositor::River},
      {{"GNOME", std::nullopt, std::nullopt}, Compositor::Gnome},
      {{"ubuntu:GNOME", std::nullopt, std::nullopt}, Compositor::Gnome},
      {{"KDE", std::nullopt, std::nullopt}, Compositor::Kde},
      {{"kde", std::nullopt, std::nullopt}, Compositor::Kde},
      // The compositor's own socket names it even under another desktop's name.
      {{"GNOME", "/run/user/1000/sway-ipc.sock", std::nullopt}, Compositor::Sway},
      {{"Wayfire", std::nullopt, std::nullopt}, Compositor::Unknown},
      {{"GNOME-Flashback", std::nullopt, std::nullopt}, Compositor::Unknown},
      {{std::nullopt, std::nullopt, std::nullopt}, Compositor::Unknown},
  };
  for (const Case& c : cases) {
    // Labels a failure with the desktop name, or "-" for the rows that have none.
    SCOPED_TRACE(c.env.current_desktop.value_or("-"));
    EXPECT_EQ(detect_compositor(c.env), c.compositor);
  }
}

// The lines of the README's Wayland section, as written there.
QStringList readme_lines() {
  QFile file(QStringLiteral(MIRVO_README));
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and cannot
  // be used in a function that returns one. After a failed open the binding lines are simply not
  // found.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  QStringList lines;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
    // Indentation in the README is dropped so that a line can be compared whole with what
    // binding_lines returns.
    lines.append(line.trimmed());
  }
  return lines;
}

// Ties three places together for each compositor: binding_lines, the help text that shows those
// lines, and the README. Changing a command in one of them means changing the others.
TEST(PermissionHelp, WaylandShortcutHelpHasTheLinesToPasteForTheCompositor) {
  const QStringList readme = readme_lines();
  struct Case {
    Compositor compositor;
    // The exact result expected from binding_lines, in order; empty for Unknown, which has no
    // syntax to offer.
    QStringList lines;
    // Words the help must contain to say where the lines go: a configuration file or a settings
    // page. Unknown has the bare command here instead.
    const char* where;
  } cases[] = {
      {Compositor::Sway,
       {"bindsym --no-repeat Ctrl+space exec mirvo trigger press",
        "bindsym --release Ctrl+space exec mirvo trigger release"},
       "~/.config/sway/config"},
      {Compositor::Hyprland,
       {"bind = CTRL, space, exec, mirvo trigger press",
        "bindr = CTRL, space, exec, mirvo trigger release"},
       "~/.config/hypr/hyprland.conf"},
      {Compositor::River,
       {"riverctl map normal Control Space spawn 'mirvo trigger press'",
        "riverctl map -release normal Control Space spawn 'mirvo trigger release'"},
       "~/.config/river/init"},
      {Compositor::Gnome, {"mirvo trigger toggle"}, "Atalhos personalizados"},
      {Compositor::Kde, {"mirvo trigger toggle"}, "Atalhos"},
      {Compositor::Unknown, {}, "\"mirvo trigger press\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.compositor));
    EXPECT_EQ(binding_lines(c.compositor), c.lines);
    const QString help = wayland_shortcut_help(false, c.compositor);
    for (const QString& line : c.lines) {
      // A line of its own, ready to copy, and the same as the README's.
      EXPECT_TRUE(help.contains(QStringLiteral("\n    ") + line + QStringLiteral("\n")))
          << help.toStdString();
      // For GNOME and KDE the README gives the command inside a sentence, between backticks, so
      // the joined text is searched. For the others readme.contains(line) needs a whole line equal
      // to the binding.
      const bool in_readme =
          c.compositor == Compositor::Gnome || c.compositor == Compositor::Kde
              ? readme.join(QLatin1Char('\n')).contains(QStringLiteral("`") + line + "`")
              : readme.contains(line);
      EXPECT_TRUE(in_readme) << line.toStdString();
    }
    EXPECT_TRUE(help.contains(QLatin1String(c.where))) << help.toStdString();
    // The other compositors' lines stay out.
    for (const Case& other : cases) {
      if (other.compositor == c.compositor) continue;
      for (const QString& line : other.lines) {
        // GNOME and KDE share "mirvo trigger toggle", so a line that also belongs to the current
        // compositor is not treated as foreign.
        if (!c.lines.contains(line)) {
          // Searches for the indented form only, so a command mentioned within a sentence does not
          // count as a line to paste.
          EXPECT_FALSE(help.contains(QStringLiteral("\n    ") + line)) << line.toStdString();
        }
      }
    }
    // The direct way, and its price, in one sentence.
    EXPECT_TRUE(help.contains("adicione seu usuário ao grupo input"));
    EXPECT_TRUE(help.contains("70-mirvo-recorder-fn.rules"));
    EXPECT_TRUE(
        help.contains("qualquer programa do seu usuário também poderá ler tudo o que você digita"));
  }
  // With the permission granted the text opens with that state, but it still has to name
  // /dev/input.
  const QString granted = wayland_shortcut_help(true, Compositor::Sway);
  EXPECT_TRUE(granted.startsWith("Ler o atalho: liberado.")) << granted.toStdString();
  EXPECT_TRUE(granted.contains("/dev/input"));
}

TEST(PermissionHelp, WaylandSessionExplainsItsOwnMechanisms) {
  Launches launches;
  // The compositor is passed in, so the result does not depend on the desktop the tests run under.
  PermissionHelp help = make_help(launches, std::nullopt, Compositor::Hyprland);
  help.open(SettingsPane::Accessibility, false);
  help.open(SettingsPane::InputMonitoring, false);
  ASSERT_NE(help.window(), nullptr);
  // A copy of the text, so the checks do not depend on the window staying open.
  const QString text = help.window()->text();
  // Pins the order of the two explanations and the single blank line between them.
  EXPECT_EQ(text,
            typing_help(false, true) + "\n\n" + wayland_shortcut_help(false, Compositor::Hyprland));
  EXPECT_TRUE(text.contains("área de transferência")) << "where the text goes instead";
  EXPECT_TRUE(text.contains("bindr = CTRL, space, exec, mirvo trigger release"));
  // XTest and XInput 2 belong to the texts for X11 sessions and would mislead here.
  EXPECT_FALSE(text.contains("XTest"));
  EXPECT_FALSE(text.contains("XInput 2"));
  help.window()->close();
  settle();

  help.open(SettingsPane::Accessibility, true);
  ASSERT_NE(help.window(), nullptr);
  EXPECT_EQ(help.window()->text(), typing_help(true, true));
  EXPECT_TRUE(help.window()->text().contains("teclado virtual"));
}

// Passes the mechanisms in use to open() and checks that the window describes those. KDE and GNOME
// share both portals here and differ in the bound key, so each forbids the other's wording: "ainda
// não tem tecla" for KDE, "hoje" for GNOME.
TEST(PermissionHelp, WaylandHelpFollowsTheMechanismInUse) {
  struct Case {
    const char* name;
    InputMechanisms mechanisms;
    Compositor compositor;
    std::vector<const char*> typing_says;
    std::vector<const char*> shortcut_says;
    // Phrases from the other cases that would send the user to a mechanism that is not in use.
    std::vector<const char*> shortcut_never_says;
  } cases[] = {
      {"KDE: both portals, a key bound",
       {TypingMechanism::RemoteDesktopPortal, ShortcutMechanism::GlobalShortcutsPortal,
        "Ctrl+Space"},
       Compositor::Kde,
       {"portal de acesso remoto", "pergunta, quando o Mirvo abre, se ele pode controlar",
        "cola com Shift+Insert", "área de transferência"},
       {"atalho global do desktop, hoje Ctrl+Space",
        "\"Ditar (segure para falar)\" em Configurações do sistema → Atalhos",
        "não há a tecla Fn nem o cancelamento ao apertar outra tecla", "grupo input",
        "qualquer programa do seu usuário"},
       {"mirvo trigger", "ainda não tem tecla"}},
      {"GNOME: the shortcut without a key",
       {TypingMechanism::RemoteDesktopPortal, ShortcutMechanism::GlobalShortcutsPortal, ""},
       Compositor::Gnome,
       {"portal de acesso remoto"},
       {"ainda não tem tecla. Escolha uma",
        "\"Ditar (segure para falar)\" nas configurações de atalhos do desktop",
        "não há a tecla Fn"},
       {"mirvo trigger", "hoje"}},
      {"no portal, no virtual keyboard",
       {TypingMechanism::Clipboard, ShortcutMechanism::CompositorBinding, {}},
       Compositor::Unknown,
       {"nem o desktop o portal de acesso remoto", "Ctrl+V"},
       {"\"mirvo trigger press\""},
       {"atalho global do desktop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launches launches;
    PermissionHelp help = make_help(launches, std::nullopt, c.compositor);
    help.open(SettingsPane::Accessibility, true, c.mechanisms);
    help.open(SettingsPane::InputMonitoring, true, c.mechanisms);
    ASSERT_NE(help.window(), nullptr);
    // These overloads take no granted flag: although open() is told true, the expected text is
    // built from the mechanism, and for the shortcut also from the compositor.
    const QString typing = wayland_typing_help(c.mechanisms.typing);
    const QString shortcut = wayland_shortcut_help(c.mechanisms, c.compositor);
    EXPECT_EQ(help.window()->text(), typing + "\n\n" + shortcut);
    for (const char* words : c.typing_says) {
      // The phrases contain accented letters, so they are decoded as UTF-8 explicitly.
      EXPECT_TRUE(typing.contains(QString::fromUtf8(words))) << words << "\n"
                                                             << typing.toStdString();
    }
    for (const char* words : c.shortcut_says) {
      EXPECT_TRUE(shortcut.contains(QString::fromUtf8(words))) << words << "\n"
                                                               << shortcut.toStdString();
    }
    for (const char* words : c.shortcut_never_says) {
      EXPECT_FALSE(shortcut.contains(QString::fromUtf8(words))) << words;
    }
    // Closes and cleans up this case's window before its helper goes out of scope and the next
    // case starts.
    help.window()->close();
    settle();
  }
}

}  // namespace
}  // namespace mirvo::ui::testing
