/*
 * Checks the tray menu from outside: its rows, the command each one sends, and how the status line
 * and the autostart item follow changes. A test installs the menu with a channel's sender,
 * triggers items or calls the menu functions, then empties the receiver to see what arrived. Tests
 * that install the menu use TRAY_TEST because tray and sender last for the whole process; the
 * Autostart test needs no menu and runs in place. Tests that may write the autostart entry first
 * redirect the configuration folder with PrivateConfigHome.
 */
#include "ui/status_menu.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/log.h"
#include "qt_test_util.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "ui/autostart.h"

namespace mirvo::ui {
namespace {

using testing::received;

// The tray and its sender slot are set once per process, so each test's body runs in a
// fresh copy of this program (gtest starts it again for just this test). Run directly or
// under CTest, every test runs in full.
void in_fresh_process(void (*body)()) {
  // The "threadsafe" style starts the program anew instead of only forking, so the child does not
  // inherit a tray from this process. It has to be set before EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The copy's own failures go to its standard error, which gtest shows here.
        ::testing::TestPartResultArray failures;
        {
          ::testing::ScopedFakeTestPartResultReporter reporter(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
              &failures);
          body();
        }
        for (int i = 0; i < failures.size(); ++i) {
          // The reporter kept the body's failures from gtest, so they are printed by hand. The
          // exit code then carries the verdict: 0 without failures, otherwise 1, which fails
          // ExitedWithCode(0) in the parent.
          const auto& failure = failures.GetTestPartResult(i);
          // A failure may carry no file name, and passing null to %s is undefined.
          std::fprintf(stderr, "%s:%d: %s\n", failure.file_name() ? failure.file_name() : "?",
                       failure.line_number(), failure.message());
        }
        std::fflush(stderr);
        std::_Exit(failures.size() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Declares the body, registers a test that runs it in a new process, and ends with an open
// function header, so the braces after TRAY_TEST(...) become the body. An ASSERT that fails there
// leaves only the body, and its failure is still reported.
#define TRAY_TEST(name)                                     \
  void name##_body();                                       \
  TEST(StatusMenu, name) { in_fresh_process(name##_body); } \
  void name##_body()

// The menu, top to bottom; an empty title is a rule.
struct Row {
  const char* title;
  bool enabled;
  // nullopt means that triggering the row must send nothing; that holds for the disabled rows and
  // also for the enabled autostart item.
  std::optional<AppCommand> sends;
};

// The menu as it stands right after installation, before any status or retry count has changed.
// Position matters: rows are compared with the actions index by index.
std::vector<Row> expected_rows() {
  return {
      {"Pronto", false, std::nullopt},
      {"", false, std::nullopt},
      {"Entrar na plataforma", true, cmd::Login{}},
      {"Sair da conta", true, cmd::Logout{}},
      {"Mecanismo de transcrição...", true, cmd::OpenEngineSettings{}},
      {"", false, std::nullopt},
      {"Testar gravação (3s)", true, cmd::TestRecording{}},
      {"Tentar novamente (0)", false, std::nullopt},
      {"", false, std::nullopt},
      {"Abrir onboarding", true, cmd::ShowOnboarding{}},
      {"", false, std::nullopt},
      {"Configurar atalho...", true, cmd::CaptureShortcut{}},
      {"Resetar para Fn", true, cmd::ResetTriggerToFn{}},
      {"", false, std::nullopt},
      {"Pedir permissões", true, cmd::RequestPermissions{}},
      {"Abrir Downloads", true, cmd::OpenDownloads{}},
      {"Abrir ao iniciar sessão", true, std::nullopt},
      {"", false, std::nullopt},
      {"Verificar atualizações...", true, cmd::CheckForUpdates{}},
      {"Mirvo " MIRVO_VERSION_STRING " (build " MIRVO_BUILD_NUMBER ")", false, std::nullopt},
      {"", false, std::nullopt},
      {"Sair", true, cmd::Quit{}},
  };
}

// The autostart item writes into XDG_CONFIG_HOME: a private one for each test.
class PrivateConfigHome {
 public:
  // dir_ is declared before home_, so the folder exists when its path is put into the environment.
  PrivateConfigHome()
      : dir_("mirvo-autostart-test"), home_("XDG_CONFIG_HOME", dir_.path().string()) {}
  std::filesystem::path entry() const { return dir_ / "autostart" / "mirvo-recorder.desktop"; }

 private:
  mirvo::testing::TempDir dir_;
  mirvo::testing::EnvGuard home_;  // restored before the folder goes
};

TRAY_TEST(ItemsInOrderAndEachSendsOnlyItsCommand) {
  // The loop also triggers the autostart item, which would otherwise write to the user's own
  // configuration.
  PrivateConfigHome home;
  Channel channel = make_channel();
  install_status_menu(channel.sender);
  ASSERT_NE(status_menu(), nullptr);
  const QList<QAction*> actions = status_menu()->actions();
  const auto rows = expected_rows();
  // Fatal, because the loop uses one index for both lists and would run past the end of a shorter
  // action list.
  ASSERT_EQ(actions.size(), static_cast<qsizetype>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    QAction* action = actions[static_cast<qsizetype>(i)];
    const Row& row = rows[i];
    if (std::string(row.title).empty()) {
      EXPECT_TRUE(action->isSeparator()) << "row " << i;
      continue;
    }
    EXPECT_EQ(action->text().toStdString(), row.title);
    EXPECT_EQ(action->isEnabled(), row.enabled) << row.title;
    EXPECT_TRUE(action->shortcut().isEmpty()) << row.title;
    // Disabled rows are triggered too; Qt ignores that, so they must come out silent.
    action->trigger();
    // Emptied after each row, so a command is charged to the row that sent it and a duplicate
    // shows up as an extra element.
    const auto sent = received(channel.receiver);
    if (row.sends) {
      EXPECT_EQ(sent, std::vector<AppCommand>{*row.sends}) << row.title;
    } else {
      EXPECT_TRUE(sent.empty()) << row.title << " is informational";
    }
  }
}

TRAY_TEST(StartAtLoginWritesAndRemovesTheAutostartEntry) {
  PrivateConfigHome home;
  // An ofstream does not create missing folders, so the entry's parent has to exist first.
  std::filesystem::create_directories(home.entry().parent_path());
  { std::ofstream(home.entry()) << "[Desktop Entry]\n"; }  // enabled before the start
  Channel channel = make_channel();
  install_status_menu(channel.sender);
  QAction* item = autostart_item();
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isCheckable());
  EXPECT_TRUE(item->isChecked()) << "checked state read from the file";

  // Triggering a checkable action flips it: the item starts checked, so this first trigger
  // switches autostart off.
  item->trigger();  // off
  EXPECT_FALSE(std::filesystem::exists(home.entry()));
  EXPECT_FALSE(item->isChecked());

  item->trigger();  // on
  ASSERT_TRUE(std::filesystem::exists(home.entry()));
  EXPECT_TRUE(item->isChecked());
  std::ifstream in(home.entry());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, autostart_entry(QCoreApplication::applicationFilePath()));
  EXPECT_NE(text.find("Exec=" + QCoreApplication::applicationFilePath().toStdString() + "\n"),
            std::string::npos);

  // Removed behind the app's back: the menu shows it the next time it opens.
  std::filesystem::remove(home.entry());
  // Emitted by hand, since no menu is opened here; this is the moment at which the item reads the
  // file again.
  emit status_menu()->aboutToShow();
  EXPECT_FALSE(item->isChecked());
  EXPECT_TRUE(received(channel.receiver).empty()) << "the item sends no command";
}

// Two layers of escaping: mirvo$"x" first becomes mirvo\$\"x\" inside the quotes, then
// mirvo\\$\\"x\\" in the file. The searches include the line breaks on both sides, so the whole
// Exec line has to match.
TEST(Autostart, EntryQuotesAnExecutablePathThatNeedsIt) {
  EXPECT_NE(autostart_entry("/usr/bin/mirvo-recorder").find("\nExec=/usr/bin/mirvo-recorder\n"),
            std::string::npos);
  // Quoted, `"`, `$` and `\` escaped inside the quotes, then the value's backslashes doubled.
  EXPECT_NE(autostart_entry("/opt/My Apps/mirvo$\"x\"")
                .find("\nExec=\"/opt/My Apps/mirvo\\\\$\\\\\"x\\\\\"\"\n"),
            std::string::npos)
      << autostart_entry("/opt/My Apps/mirvo$\"x\"");
  PrivateConfigHome home;
  EXPECT_EQ(autostart_file(), home.entry());
  EXPECT_FALSE(autostart_enabled());
  // The private folder is still empty, so switching autostart on also has to create the autostart
  // folder.
  ASSERT_TRUE(set_autostart(true, "/usr/bin/mirvo-recorder"));
  EXPECT_TRUE(autostart_enabled());
  ASSERT_TRUE(set_autostart(false, "/usr/bin/mirvo-recorder"));
  ASSERT_TRUE(set_autostart(false, "/usr/bin/mirvo-recorder")) << "removing twice is fine";
  EXPECT_FALSE(autostart_enabled());
}

TRAY_TEST(SetStatusReplacesOnlyTheFirstLine) {
  // There is no menu line to write to yet; the call must simply return.
  set_status("before install is ignored");
  Channel channel = make_channel();
  install_status_menu(channel.sender);
  // Includes an empty text and the characters & and %, which must come through as plain text.
  for (const std::string text :
       {"Gravando...", "", "Erro: R&D 100%", "Pronto (key 49 + 0x100000)"}) {
    set_status(text);
    QAction* line = status_menu()->actions().first();
    EXPECT_EQ(line, status_line_item());
    // In an action's text a single & marks a shortcut letter and && is a literal one, so "R&&D" is
    // turned back into "R&D" before comparing.
    EXPECT_EQ(line->text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString(), text);
    EXPECT_FALSE(line->isEnabled());
    // Index 2 is the first item after the status line and its rule.
    EXPECT_EQ(status_menu()->actions()[2]->text().toStdString(), "Entrar na plataforma");
  }
}

TRAY_TEST(SecondInstallKeepsTheFirstSenderAndTray) {
  Channel first = make_channel();
  Channel second = make_channel();
  install_status_menu(first.sender);
  QSystemTrayIcon* item = status_item();
  QMenu* menu = status_menu();
  install_status_menu(second.sender);
  EXPECT_EQ(status_item(), item);
  EXPECT_EQ(status_menu(), menu);
  // Takes no sender, so it shows which channel the process-wide slot holds.
  menu::logout();
  EXPECT_EQ(received(first.receiver), std::vector<AppCommand>{cmd::Logout{}});
  EXPECT_TRUE(received(second.receiver).empty());
}

TRAY_TEST(ActionsWithoutASenderAreDropped) {
  // Installing without a sender leaves the slot open, so the later install can still fill it.
  install_status_menu(std::nullopt);
  menu::quit();  // nothing to send to, nothing happens
  Channel late = make_channel();
  install_status_menu(late.sender);
  menu::quit();
  // Exactly one Quit: the call made without a sender was not kept and delivered later.
  EXPECT_EQ(received(late.receiver), std::vector<AppCommand>{cmd::Quit{}});
}

TRAY_TEST(TrayIconAndName) {
  Channel channel = make_channel();
  install_status_menu(channel.sender);
  EXPECT_EQ(status_item()->toolTip().toStdString(), "Mirvo");
  EXPECT_EQ(status_item()->contextMenu(), status_menu());
  auto icon = load_menu_bar_icon();
  ASSERT_TRUE(icon.has_value()) << "the drawn icon is embedded";
  // The size is in device pixels: 18 at ratio 1.0, and 18 x 2.0 = 36 at ratio 2.0.
  EXPECT_EQ(icon->pixmap(QSize(18, 18), 1.0).size(), QSize(18, 18));
  EXPECT_EQ(icon->pixmap(QSize(18, 18), 2.0).size(), QSize(36, 36));
  EXPECT_FALSE(load_menu_bar_icon(QStringLiteral(":/NoSuchIcon")).has_value());
  EXPECT_FALSE(text_icon(QStringLiteral("Mirvo")).isNull());
  EXPECT_EQ(version_line(), "Mirvo " MIRVO_VERSION_STRING " (build " MIRVO_BUILD_NUMBER ")");
}

TRAY_TEST(TraceWritesEveryChange) {
  Channel channel = make_channel();
  install_status_menu(channel.sender);
  std::vector<std::string> lines;
  set_log_sink([&](const std::string& line) { lines.push_back(line); });
  // The flag turns tracing on. Both objects write to the same menu line, but only the traced one
  // logs.
  QtStatusLine quiet(false), traced(true);
  quiet.set_status("Gravando...");
  traced.set_status("Transcrevendo...");
  // The sink refers to the local `lines`, so it is removed before that goes away.
  set_log_sink(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"status: Transcrevendo...\n"});
  EXPECT_EQ(status_line_item()->text().toStdString(), "Transcrevendo...");
}

}  // namespace
}  // namespace mirvo::ui
