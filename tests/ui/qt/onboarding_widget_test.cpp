/*
 * Drives the onboarding window by clicking its buttons and feeding it snapshots, then checks the
 * step its model reports, the labels it shows and the commands that reach the channel. Some
 * buttons only send a command, and the step then changes when a later snapshot brings the result;
 * others move the page themselves and send nothing. settle() lets a click or snapshot take effect
 * before the new page is inspected. Each list compared with received() holds just the commands
 * sent since the previous check.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "qt_test_util.h"
#include "ui/onboarding_window.h"

namespace mirvo::ui {
namespace {

using testing::received;
using testing::settle;
using view::OnboardingStep;

// One flag sets all three permissions, so they are either all granted or all missing. Tests that
// need a mix, an email or other mechanisms change the fields afterwards.
OnboardingSnapshot snapshot(bool logged_in, bool all_granted, bool completed = false) {
  OnboardingSnapshot s;
  s.trigger_label = "Fn";
  s.status_text = "Pronto para testar.";
  s.logged_in = logged_in;
  s.onboarding_completed = completed;
  s.microphone = all_granted ? PermissionState::Granted : PermissionState::Denied;
  s.accessibility_missing = !all_granted;
  s.input_monitoring_missing = !all_granted;
  return s;
}

// Several buttons can share an object name, so the first one that is not hidden within w is taken.
// The result is null when there is none, and callers that click at once rely on the button being
// there.
QPushButton* button(QWidget* w, const QString& id) {
  const auto all = w->findChildren<QPushButton*>(id);
  for (QPushButton* b : all) {
    if (b->isVisibleTo(w)) return b;
  }
  return nullptr;
}

// Compares the accessible name because text() can hold escaped markup, as the email test below
// shows.
bool shows_text(QWidget* w, const QString& text) {
  for (QLabel* label : w->findChildren<QLabel*>()) {
    if (label->isVisibleTo(w) && label->accessibleName() == text) return true;
  }
  return false;
}

TEST(OnboardingWidget, WalksThePagesAndSendsEachButtonsCommand) {
  Channel channel = make_channel();
  OnboardingWidget w(snapshot(false, false), channel.sender);
  w.show();
  EXPECT_EQ(w.size(), QSize(560, 520));
  // Equal minimum and maximum sizes leave the user nothing to resize.
  EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "fixed size";
  EXPECT_TRUE(shows_text(&w, "Primeira configuração"));
  EXPECT_TRUE(shows_text(&w, "Mirvo no Linux"));

  button(&w, "onboarding-primary-Começar")->click();
  settle();
  EXPECT_EQ(w.model().step(), OnboardingStep::Account);
  EXPECT_TRUE(received(channel.receiver).empty()) << "page buttons of the view send nothing";
  EXPECT_TRUE(shows_text(&w, "Nenhuma conta conectada"));

  button(&w, "onboarding-command-Entrar pelo navegador")->click();
  button(&w, "onboarding-command-Usar meu próprio servidor")->click();
  // Without an account, Continuar asks for the login again. That is why the expected list has
  // Login both first and last.
  button(&w, "onboarding-secondary-Continuar")->click();
  settle();
  EXPECT_EQ(received(channel.receiver),
            (std::vector<AppCommand>{cmd::Login{}, cmd::OpenEngineSettings{}, cmd::Login{}}));

  // The login lands: the window moves on by itself.
  OnboardingSnapshot logged_in = snapshot(true, false);
  logged_in.user_email = "ana@example.com";
  // Logged in but with permissions missing, so the page goes from Account to Permissions and no
  // further.
  w.update_snapshot(logged_in);
  settle();
  EXPECT_EQ(w.model().step(), OnboardingStep::Permissions);
  button(&w, "onboarding-command-Abrir Ajustes")->click();
  // The accessibility and input monitoring rows use the same button label, so button() would find
  // just the first. They are clicked in the order findChildren returns them, which the expected
  // commands depend on.
  const auto explain = w.findChildren<QPushButton*>("onboarding-command-Como liberar");
  ASSERT_EQ(explain.size(), 2);
  for (QPushButton* b : explain) b->click();
  button(&w, "onboarding-command-Verificar novamente")->click();
  // While a permission is missing, Continuar sends the same recheck as the button above, hence two
  // RecheckPermissions at the end of the list.
  button(&w, "onboarding-secondary-Continuar")->click();
  EXPECT_EQ(received(channel.receiver),
            (std::vector<AppCommand>{cmd::RequestMicrophone{}, cmd::RequestAccessibility{},
                                     cmd::RequestInputMonitoring{}, cmd::RecheckPermissions{},
                                     cmd::RecheckPermissions{}}));
  EXPECT_TRUE(shows_text(&w, "Atalho atual: Fn"));

  OnboardingSnapshot granted = snapshot(true, true);
  granted.user_email = "ana@example.com";
  // The grants arrive while Permissions is showing, so the page moves to Test without a click.
  w.update_snapshot(granted);
  settle();
  EXPECT_EQ(w.model().step(), OnboardingStep::Test);
  button(&w, "onboarding-command-Testar gravação (3s)")->click();
  button(&w, "onboarding-command-Concluir")->click();
  EXPECT_EQ(received(channel.receiver),
            (std::vector<AppCommand>{cmd::TestRecording{}, cmd::CompleteOnboarding{}}));
  EXPECT_TRUE(shows_text(&w, "Pronto para testar."));

  // Concluir only sent its command; it is the completed flag in this snapshot that brings up
  // Ready. No email is set here, and the text expected below mentions a connected account without
  // naming it.
  OnboardingSnapshot done = snapshot(true, true, true);
  w.update_snapshot(done);
  settle();
  EXPECT_EQ(w.model().step(), OnboardingStep::Ready);
  EXPECT_TRUE(
      shows_text(&w,
                 "Tudo pronto para usar com conta conectada. Para personalizar vocabulário, "
                 "snippets e estilo, use o dashboard no navegador."));
  button(&w, "onboarding-command-Fechar")->click();
  EXPECT_EQ(received(channel.receiver), (std::vector<AppCommand>{cmd::CompleteOnboarding{}}));
}

TEST(OnboardingWidget, PermissionsContinueMovesOnOnlyWhenEverythingIsGranted) {
  Channel channel = make_channel();
  // A logged-in user with missing permissions starts directly on Permissions, skipping the earlier
  // pages.
  OnboardingWidget missing(snapshot(true, false), channel.sender);
  missing.show();
  ASSERT_EQ(missing.model().step(), OnboardingStep::Permissions);
  button(&missing, "onboarding-secondary-Continuar")->click();
  settle();
  EXPECT_EQ(missing.model().step(), OnboardingStep::Permissions);
  EXPECT_EQ(received(channel.receiver), std::vector<AppCommand>{cmd::RecheckPermissions{}});

  // Signing in with everything already granted lands on Permissions; its Continuar moves on.
  OnboardingWidget w(snapshot(false, false), channel.sender);
  w.show();
  button(&w, "onboarding-primary-Começar")->click();
  settle();
  // The grants come together with the login, while Account is showing. The walk above differs:
  // there Permissions was already open when they arrived, and no click was needed.
  w.update_snapshot(snapshot(true, true));
  settle();
  ASSERT_EQ(w.model().step(), OnboardingStep::Permissions);
  QPushButton* next = button(&w, "onboarding-secondary-Continuar");
  ASSERT_NE(next, nullptr);
  next->click();
  settle();
  EXPECT_EQ(w.model().step(), OnboardingStep::Test);
  EXPECT_TRUE(received(channel.receiver).empty()) << "moving on is the page's own step";
  EXPECT_NE(button(&w, "onboarding-command-Testar gravação (3s)"), nullptr);
}

TEST(OnboardingWidget, EmailIsShownAsPlainText) {
  Channel channel = make_channel();
  // A completed snapshot opens on the last page, whose sentence includes the email.
  OnboardingSnapshot s = snapshot(true, true, true);
  s.user_email = "<b>ana</b>@example.com";
  OnboardingWidget w(s, channel.sender);
  w.show();
  bool found = false;
  for (QLabel* label : w.findChildren<QLabel*>()) {
    if (label->accessibleName().startsWith("Tudo pronto")) {
      found = true;
      // The tags must be stored as entities, so that the label shows them as characters and does
      // not turn the name bold.
      EXPECT_TRUE(label->text().contains("&lt;b&gt;ana&lt;/b&gt;")) << label->text().toStdString();
    }
  }
  // Without this check the test would pass even if no label matched and the loop compared nothing.
  EXPECT_TRUE(found);
}

TEST(OnboardingWidget, WaylandRowsNameTheMechanismAndWhatToDo) {
  Channel channel = make_channel();
  OnboardingSnapshot s = snapshot(true, true);
  // Every permission counts as granted here, yet these mechanisms keep the window on Permissions,
  // because the user still has to paste by hand and set up a shortcut.
  s.mechanisms = {TypingMechanism::Clipboard, ShortcutMechanism::CompositorBinding, {}};
  OnboardingWidget w(s, channel.sender);
  w.show();
  ASSERT_EQ(w.model().step(), OnboardingStep::Permissions) << "the rows are there to be read";
  for (const char* text :
       {"Este compositor não oferece teclado virtual: o texto vai para a área de "
        "transferência, com um aviso.",
        "Cole com Ctrl+V",
        "Sem acesso aos teclados em /dev/input: um atalho do compositor chama \"mirvo "
        "trigger\".",
        "Configure o atalho do compositor", "Atalho atual: o que você definir no compositor"}) {
    EXPECT_TRUE(shows_text(&w, QString::fromUtf8(text))) << text;
  }
  EXPECT_FALSE(shows_text(&w, "Atalho atual: Fn"));
  for (QPushButton* b : w.findChildren<QPushButton*>("onboarding-command-Como liberar")) {
    b->click();
  }
  EXPECT_EQ(received(channel.receiver),
            (std::vector<AppCommand>{cmd::RequestAccessibility{}, cmd::RequestInputMonitoring{}}));

  // The user joins the input group on a wlroots desktop: both rows turn green, the page moves
  // on by itself.
  OnboardingWidget direct(snapshot(true, false), channel.sender);
  direct.show();
  OnboardingSnapshot granted = snapshot(true, true);
  granted.mechanisms = {TypingMechanism::VirtualKeyboard, ShortcutMechanism::Evdev, {}};
  // Holding back the microphone keeps Permissions open so that the two rows can be read. Granting
  // it below is the last missing piece and moves the page to Test.
  granted.microphone = PermissionState::Denied;
  direct.update_snapshot(granted);
  settle();
  EXPECT_TRUE(shows_text(&direct, "Pelo teclado virtual do compositor."));
  EXPECT_TRUE(shows_text(&direct, "Pelos teclados em /dev/input, inclusive Fn."));
  EXPECT_EQ(direct.model().step(), OnboardingStep::Permissions);
  granted.microphone = PermissionState::Granted;
  direct.update_snapshot(granted);
  settle();
  EXPECT_EQ(direct.model().step(), OnboardingStep::Test);

  // With the binding, "Continuar" moves on: whether it exists cannot be checked.
  button(&w, "onboarding-secondary-Continuar")->click();
  settle();
  EXPECT_EQ(w.model().step(), OnboardingStep::Test);
  // Both widgets send into this channel, so the empty list also shows that the snapshot updates of
  // direct sent nothing.
  EXPECT_TRUE(received(channel.receiver).empty());
}

TEST(OnboardingWindows, HandleReportsAWindowTheUserClosed) {
  Channel channel = make_channel();
  QtOnboardingWindows windows;
  auto opened = windows.open(snapshot(false, false), channel.sender);
  ASSERT_TRUE(opened);
  // The cast reaches the widget behind the general handle, which the test needs for closing the
  // window and reading its geometry.
  auto* handle = static_cast<QtOnboardingWindow*>(opened->get());
  OnboardingWidget* widget = handle->widget();
  ASSERT_NE(widget, nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(widget->geometry().center(), screen.center());
  EXPECT_TRUE((*opened)->update_snapshot(snapshot(true, false)));
  EXPECT_TRUE((*opened)->activate());

  widget->close();  // the user's close button
  // Checked before any events are processed: the handle has to report the closed window at once,
  // not only when the widget is gone. After settle() the widget pointer is null and the answer
  // stays false.
  EXPECT_FALSE((*opened)->update_snapshot(snapshot(true, false)));
  EXPECT_FALSE((*opened)->activate());
  settle();
  EXPECT_EQ(handle->widget(), nullptr);
  EXPECT_FALSE((*opened)->update_snapshot(snapshot(true, false)));

  // The application dropping its handle closes the window.
  auto second = windows.open(snapshot(false, false), channel.sender);
  ASSERT_TRUE(second);
  // A QPointer turns null when its object is deleted, so it can be checked after the handle has
  // been dropped.
  QPointer<OnboardingWidget> w2 = static_cast<QtOnboardingWindow*>(second->get())->widget();
  second->reset();
  settle();
  EXPECT_TRUE(w2.isNull());
}

}  // namespace
}  // namespace mirvo::ui
