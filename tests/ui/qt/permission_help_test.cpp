// The permission buttons on Linux: the microphone's opens the installed sound settings,
// the others (and the microphone's without sound settings) explain in one small window.
#include <gtest/gtest.h>

#include <QMessageBox>

#include "qt_test_util.h"
#include "ui/app_identity.h"
#include "ui/permission_help.h"

namespace mirvo::ui::testing {
namespace {

struct Launches {
  std::vector<QString> programs;
  bool succeed = true;
};

PermissionHelp make_help(Launches& launches, std::optional<SoundSettings> found) {
  return PermissionHelp([found] { return found; },
                        [&launches](const SoundSettings& s) {
                          launches.programs.push_back(s.program + " " + s.arguments.join(' '));
                          return launches.succeed;
                        });
}

TEST(PermissionHelp, MicrophoneOpensTheSoundSettingsOrExplains) {
  Launches launches;
  {
    PermissionHelp help = make_help(launches, SoundSettings{"pavucontrol", {"--tab=4"}});
    help.open(SettingsPane::Microphone, true);
    EXPECT_EQ(launches.programs, std::vector<QString>{"pavucontrol --tab=4"});
    EXPECT_EQ(help.window(), nullptr) << "nothing to explain when the panel opened";

    launches.succeed = false;  // the panel is there but does not start
    help.open(SettingsPane::Microphone, true);
    ASSERT_NE(help.window(), nullptr);
    EXPECT_EQ(help.window()->text(), microphone_help());
  }
  settle();
  launches.programs.clear();
  PermissionHelp none = make_help(launches, std::nullopt);
  none.open(SettingsPane::Microphone, true);
  EXPECT_TRUE(launches.programs.empty());
  ASSERT_NE(none.window(), nullptr);
  EXPECT_TRUE(none.window()->isVisible());
  EXPECT_EQ(none.window()->windowTitle(), QString::fromLatin1(kAppName));
  EXPECT_EQ(none.window()->objectName(), QStringLiteral("permission-help"));
}

TEST(PermissionHelp, OneWindowCollectsTheExplanationsUntilClosed) {
  Launches launches;
  PermissionHelp help = make_help(launches, std::nullopt);
  help.open(SettingsPane::Accessibility, false);
  help.open(SettingsPane::InputMonitoring, true);
  help.open(SettingsPane::Accessibility, false);  // asked again: not repeated
  QMessageBox* box = help.window();
  ASSERT_NE(box, nullptr);
  const QString text = box->text();
  EXPECT_TRUE(text.startsWith(typing_help(false, false)) ||
              text.startsWith(typing_help(false, true)))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith(shortcut_help(true))) << text.toStdString();
  EXPECT_EQ(text.count(QStringLiteral("Digitar no app ativo")), 1);

  box->close();
  settle();
  help.open(SettingsPane::InputMonitoring, false);
  ASSERT_NE(help.window(), nullptr);
  EXPECT_EQ(help.window()->text(), shortcut_help(false)) << "a closed window starts over";
}

TEST(PermissionHelp, TextsSayWhatIsMissingAndHowToFixIt) {
  EXPECT_TRUE(typing_help(false, false).contains("XTest"));
  EXPECT_TRUE(typing_help(false, true).contains("Wayland"));
  EXPECT_TRUE(typing_help(true, false).contains("liberado"));
  EXPECT_TRUE(shortcut_help(false).contains("XInput 2"));
  for (bool granted : {true, false}) {
    EXPECT_TRUE(shortcut_help(granted).contains("70-mirvo-recorder-fn.rules"));
    EXPECT_TRUE(shortcut_help(granted).contains("Configurar atalho..."));
  }
}

}  // namespace
}  // namespace mirvo::ui::testing
