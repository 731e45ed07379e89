/*
 * Pins down the onboarding window's model without a display: the page a snapshot opens on, how
 * snapshots and page buttons move between pages, and what each page renders. The tests fill an
 * OnboardingSnapshot, give it to an OnboardingView, drive that with press and update_snapshot, and
 * then read step, the outcome of the press or the Element tree from render. The current page lives
 * in the view and depends on the order of calls, so a test that needs a certain page has to arrive
 * there through a suitable snapshot or button.
 */
#include "core/view/onboarding_model.h"
#include "core/view/trigger_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <stdexcept>

namespace mirvo::view {
namespace {

// With all_granted false the microphone is undecided rather than denied, and both other
// permissions are missing. Fields not set here, such as mechanisms, engine_configured and
// fn_unreadable, keep their defaults, and tests change them on the returned copy.
OnboardingSnapshot snapshot(bool logged_in, bool all_granted, bool completed = false) {
  OnboardingSnapshot s;
  s.trigger_label = "Fn";
  s.status_text = "Pronto para testar.";
  s.logged_in = logged_in;
  if (logged_in) s.user_email = "ana@example.com";
  s.onboarding_completed = completed;
  s.microphone = all_granted ? PermissionState::Granted : PermissionState::NotDetermined;
  s.accessibility_missing = !all_granted;
  s.input_monitoring_missing = !all_granted;
  return s;
}

// Throws on an unknown id, so the test fails with the id in the message instead of dereferencing
// null. The reference points into `root`: a temporary from render() may be passed only when the
// result is used within the same expression.
const Element& find(const Element& root, const std::string& id) {
  const Element* e = root.find(id);
  if (!e) throw std::runtime_error("no element " + id);
  return *e;
}

// Matches a whole text, not a part of one, so the expected sentences below must be complete.
bool has_text(const Element& root, const std::string& text) {
  const auto texts = root.texts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The order of precedence: a completed onboarding wins even when logged out with permissions
// missing, then the missing login counts, then the permissions. Granted permissions alone
// therefore still open Welcome.
TEST(Onboarding, FirstPage) {
  struct Case {
    OnboardingSnapshot s;
    OnboardingStep step;
  } cases[] = {
      {snapshot(false, false), OnboardingStep::Welcome},
      {snapshot(false, true), OnboardingStep::Welcome},
      {snapshot(true, false), OnboardingStep::Permissions},
      {snapshot(true, true), OnboardingStep::Test},
      {snapshot(false, false, true), OnboardingStep::Ready},
      {snapshot(true, true, true), OnboardingStep::Ready},
  };
  for (const auto& c : cases) EXPECT_EQ(OnboardingView(c.s).step(), c.step);

  // One missing permission is enough to stay on Permissions.
  OnboardingSnapshot mic_denied = snapshot(true, true);
  mic_denied.microphone = PermissionState::Denied;
  // Asks first_step directly, while the table above goes through the view's constructor; both must
  // come to the same page.
  EXPECT_EQ(first_step(mic_denied), OnboardingStep::Permissions);
}

// Unlike the constructor, update_snapshot starts from the page already shown. A logged-in snapshot
// with everything granted opens a new view on Test, yet moves an Account page only to Permissions
// and leaves Welcome where it is.
TEST(Onboarding, SnapshotsMovePagesForwardOnly) {
  struct Case {
    const char* name;
    OnboardingStep from;
    OnboardingSnapshot s;
    OnboardingStep to;
  } cases[] = {
      {"completed moves even Welcome", OnboardingStep::Welcome, snapshot(false, false, true),
       OnboardingStep::Ready},
      {"login while on Welcome does not skip it", OnboardingStep::Welcome, snapshot(true, true),
       OnboardingStep::Welcome},
      {"login while on Account", OnboardingStep::Account, snapshot(true, false),
       OnboardingStep::Permissions},
      {"Account one step at a time", OnboardingStep::Account, snapshot(true, true),
       OnboardingStep::Permissions},
      {"still logged out on Account", OnboardingStep::Account, snapshot(false, true),
       OnboardingStep::Account},
      {"last permission granted", OnboardingStep::Permissions, snapshot(true, true),
       OnboardingStep::Test},
      {"permissions still missing", OnboardingStep::Permissions, snapshot(true, false),
       OnboardingStep::Permissions},
      {"never backwards from Test", OnboardingStep::Test, snapshot(false, false),
       OnboardingStep::Test},
      {"Ready stays", OnboardingStep::Ready, snapshot(false, false), OnboardingStep::Ready},
  };
  for (const auto& c : cases) {
    // Reach the starting page through the real transitions.
    OnboardingView v(snapshot(false, false));
    // Account needs a button press, because no snapshot in the FirstPage table opens there. The
    // last three pages are reached by replacing the view with one whose snapshot opens on them.
    switch (c.from) {
      case OnboardingStep::Welcome: break;
      case OnboardingStep::Account: v.press(PageButton::Begin); break;
      case OnboardingStep::Permissions: v = OnboardingView(snapshot(true, false)); break;
      case OnboardingStep::Test: v = OnboardingView(snapshot(true, true)); break;
      case OnboardingStep::Ready: v = OnboardingView(snapshot(true, true, true)); break;
    }
    // Guards the setup: from a wrong starting page the check below could pass by accident.
    ASSERT_EQ(v.step(), c.from) << c.name;
    v.update_snapshot(c.s);
    EXPECT_EQ(v.step(), c.to) << c.name;
    // The new snapshot must be stored even when the page does not move, since the page is rendered
    // from it.
    EXPECT_EQ(v.snapshot(), c.s) << c.name;
  }
}

TEST(Onboarding, PageButtons) {
  OnboardingView v(snapshot(false, false));
  auto outcome = v.press(PageButton::Begin);
  EXPECT_TRUE(outcome.page_changed);
  EXPECT_EQ(v.step(), OnboardingStep::Account);

  outcome = v.press(PageButton::AccountContinue);
  EXPECT_EQ(outcome.send, AppCommand(cmd::Login{})) << "without a login Continuar asks for one";
  EXPECT_EQ(v.step(), OnboardingStep::Account);

  // A login on the Welcome page then Começar: the Account page shows the green dot and
  // Continuar moves on.
  OnboardingView w(snapshot(false, false));
  // The login arrives while Welcome is shown, which does not skip a page. This is how Account can
  // be seen with its step already done; a login on Account itself would move on at once.
  w.update_snapshot(snapshot(true, false));
  w.press(PageButton::Begin);
  EXPECT_EQ(find(w.render(), "onboarding-secondary-Continuar").page, PageButton::AccountContinue);
  // The path leads to the page body, its account line and that line's dot. Tone 0 is the colour of
  // a finished item.
  EXPECT_EQ(w.render().children[1].children[0].children[0].style.background, kToneColour[0]);
  outcome = w.press(PageButton::AccountContinue);
  // Once logged in, the same button only turns the page and sends no command.
  EXPECT_FALSE(outcome.send);
  EXPECT_EQ(w.step(), OnboardingStep::Permissions);

  // With permissions still missing the button asks for a new check and the page stays. It is the
  // following snapshot that moves it on.
  outcome = w.press(PageButton::PermissionsContinue);
  EXPECT_EQ(outcome.send, AppCommand(cmd::RecheckPermissions{}));
  EXPECT_EQ(w.step(), OnboardingStep::Permissions);
  w.update_snapshot(snapshot(true, true));
  EXPECT_EQ(w.step(), OnboardingStep::Test);
}

TEST(Onboarding, EveryCommandButtonCarriesItsCommand) {
  OnboardingView account(snapshot(false, false));
  account.press(PageButton::Begin);
  const Element account_page = account.render();
  EXPECT_EQ(find(account_page, "onboarding-command-Entrar pelo navegador").command,
            AppCommand(cmd::Login{}));

  const Element permissions = OnboardingView(snapshot(true, false)).render();
  // The microphone row opens the sound settings; the other two explain what is missing.
  // Rows sharing a label share an id; they are told apart by their row.
  std::vector<std::pair<std::string, AppCommand>> rows;
  // A std::function because the lambda calls itself. It visits children in order, so the collected
  // rows come out in the order of the page, which the comparison relies on.
  std::function<void(const Element&)> walk = [&](const Element& e) {
    if (e.id == "onboarding-command-Abrir Ajustes" || e.id == "onboarding-command-Como liberar") {
      // Dereferences the optional command, so buttons with these ids must carry one.
      rows.emplace_back(e.text, *e.command);
    }
    for (const auto& c : e.children) walk(c);
  };
  walk(permissions);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, AppCommand>>{
                      {"Abrir Ajustes", cmd::RequestMicrophone{}},
                      {"Como liberar", cmd::RequestAccessibility{}},
                      {"Como liberar", cmd::RequestInputMonitoring{}}}));
  for (const char* title : {"Microfone", "Digitar no app ativo", "Ler o atalho"}) {
    EXPECT_TRUE(has_text(permissions, title)) << title;
  }
  EXPECT_EQ(find(permissions, "onboarding-command-Verificar novamente").command,
            AppCommand(cmd::RecheckPermissions{}));

  // The Test and Ready pages are opened straight from snapshots, as only their content matters
  // here.
  const Element test = OnboardingView(snapshot(true, true)).render();
  EXPECT_EQ(find(test, "onboarding-command-Testar gravação (3s)").command,
            AppCommand(cmd::TestRecording{}));
  EXPECT_EQ(find(test, "onboarding-command-Concluir").command,
            AppCommand(cmd::CompleteOnboarding{}));
  EXPECT_TRUE(has_text(test, "Pronto para testar."));

  const Element ready = OnboardingView(snapshot(true, true, true)).render();
  EXPECT_EQ(find(ready, "onboarding-command-Fechar").command,
            AppCommand(cmd::CompleteOnboarding{}));
  EXPECT_EQ(find(ready, "onboarding-command-Fechar").style.background, kPrimaryBackground);
}

// The text of the line follows user_email and the dot follows logged_in, so the two can disagree.
TEST(Onboarding, AccountLineFollowsLoginAndEmailSeparately) {
  // A stored but incomplete session shows its e-mail with the red dot.
  OnboardingSnapshot s = snapshot(false, false);
  s.user_email = "ana@example.com";
  OnboardingView v(s);
  v.press(PageButton::Begin);
  // Copies the page body out of the temporary tree; `line` refers into this copy, which has to
  // stay alive for the checks.
  const Element page = v.render().children[1];
  const Element& line = page.children[0];
  EXPECT_EQ(line.children[0].style.background, kToneColour[1]);
  EXPECT_TRUE(has_text(line, "ana@example.com"));

  OnboardingView nobody(snapshot(false, false));
  nobody.press(PageButton::Begin);
  EXPECT_TRUE(has_text(nobody.render(), "Nenhuma conta conectada"));
}

// The user's own transcription server stands in for the platform account: step 1 is done
// without a login.
TEST(Onboarding, OwnServerCompletesTheAccountStep) {
  OnboardingSnapshot engine = snapshot(false, false);
  engine.engine_configured = true;
  // The server replaces only the login: missing permissions still open Permissions, and with
  // everything granted the first page is Test.
  EXPECT_EQ(first_step(engine), OnboardingStep::Permissions);
  OnboardingSnapshot engine_granted = snapshot(false, true);
  engine_granted.engine_configured = true;
  EXPECT_EQ(first_step(engine_granted), OnboardingStep::Test);

  // Offered beside the browser login, and shown as done once set up.
  OnboardingView v(snapshot(false, false));
  v.press(PageButton::Begin);
  Element page = v.render();
  EXPECT_EQ(find(page, "onboarding-command-Entrar pelo navegador").command,
            AppCommand(cmd::Login{}));
  EXPECT_EQ(find(page, "onboarding-command-Usar meu próprio servidor").command,
            AppCommand(cmd::OpenEngineSettings{}));
  // Tone 1, as for a missing login: offering the server does not yet count as having one.
  EXPECT_EQ(page.children[1].children[0].children[0].style.background, kToneColour[1]);
  v.update_snapshot(engine);
  EXPECT_EQ(v.step(), OnboardingStep::Permissions) << "saving the server moves on like a login";

  OnboardingView w(snapshot(false, false));
  w.press(PageButton::Begin);
  w.update_snapshot(engine);
  ASSERT_EQ(w.step(), OnboardingStep::Permissions);
  // Configuring the server on Welcome, like logging in there, keeps the page, so Account can be
  // rendered in its finished form.
  OnboardingView x(snapshot(false, false));
  x.update_snapshot(engine);  // set up while the Welcome page was shown
  x.press(PageButton::Begin);
  page = x.render();
  const Element& line = page.children[1].children[0];
  EXPECT_EQ(line.children[0].style.background, kToneColour[0]);
  EXPECT_TRUE(has_text(line, "Servidor próprio configurado"));
  const auto outcome = x.press(PageButton::AccountContinue);
  EXPECT_FALSE(outcome.send) << "no login asked for";
  EXPECT_EQ(x.step(), OnboardingStep::Permissions);

  // A platform session, when there is one, is still what the line names.
  OnboardingSnapshot both = snapshot(true, false);
  both.engine_configured = true;
  // The view starts logged out and is updated on Welcome; built from `both` directly it would open
  // past the Account page and the line could not be read.
  OnboardingView y(snapshot(false, false));
  y.update_snapshot(both);
  y.press(PageButton::Begin);
  EXPECT_TRUE(has_text(y.render(), "ana@example.com"));

  // No login in this snapshot, so the Ready page has to name the server instead of an account.
  OnboardingSnapshot done = snapshot(false, true, true);
  done.engine_configured = true;
  EXPECT_TRUE(has_text(OnboardingView(done).render(),
                       "Tudo pronto para usar com o seu próprio servidor de transcrição. Para "
                       "mudar o servidor ou o vocabulário, use \"Mecanismo de transcrição...\" "
                       "no menu."));
}

// Ties each microphone state to its dot and word: tone 0 granted, tone 1 denied, tone 2 undecided.
TEST(Onboarding, PermissionRowsShowTones) {
  struct Case {
    PermissionState mic;
    Rgba dot;
    const char* word;
  } cases[] = {{PermissionState::Granted, kToneColour[0], "Liberado"},
               {PermissionState::Denied, kToneColour[1], "Precisa liberar"},
               {PermissionState::NotDetermined, kToneColour[2], "Aguardando confirmação"}};
  for (const auto& c : cases) {
    // The other two permissions stay missing, which keeps the view on Permissions even in the case
    // where the microphone is granted.
    OnboardingSnapshot s = snapshot(true, false);
    s.microphone = c.mic;
    // A raw label, unlike the readable trigger_name used on Welcome; this page must show it
    // unchanged.
    s.trigger_label = "key 49 + 0x100000";
    const Element page = OnboardingView(s).render().children[1];
    const Element& mic_row = page.children[0];
    // The left part of a row holds a line, whose first child is the dot, and below it the state
    // word.
    const Element& left = mic_row.children[0];
    EXPECT_EQ(left.children[0].children[0].style.background, c.dot);
    EXPECT_EQ(left.children[1].text, c.word);
    EXPECT_TRUE(has_text(page, "Atalho atual: key 49 + 0x100000"));
    EXPECT_EQ(page.children[1].children[0].children[0].children[0].style.background, kToneColour[1])
        << "Accessibility missing is red";
  }
}

TEST(Onboarding, UnreadableFnAsksForAShortcutBeforeTheTest) {
  OnboardingSnapshot s = snapshot(true, true);
  s.fn_unreadable = true;
  // An unreadable Fn holds the page like a missing permission, because the test recording needs a
  // trigger that works.
  EXPECT_EQ(first_step(s), OnboardingStep::Permissions) << "every permission is there, Fn is not";
  OnboardingView v(s);
  Element page = v.render();
  const Element& needed = find(page, "onboarding-shortcut-needed");
  EXPECT_TRUE(has_text(needed,
                       "Nenhum teclado desta sessão informa a tecla Fn. Grave um atalho "
                       "para ditar, por exemplo Control+Espaço."));
  EXPECT_EQ(find(page, "onboarding-command-Gravar atalho").command,
            AppCommand(cmd::CaptureShortcut{}));
  // The button cannot skip this: it asks for a recheck and the page stays until a snapshot brings
  // a usable shortcut.
  EXPECT_EQ(v.press(PageButton::PermissionsContinue).send, AppCommand(cmd::RecheckPermissions{}));
  EXPECT_EQ(v.step(), OnboardingStep::Permissions);

  // Only the flag changes; the same page now asks for the keys to be pressed instead of offering
  // to record them.
  s.capturing_shortcut = true;
  v.update_snapshot(s);
  EXPECT_TRUE(
      has_text(v.render(), "Pressione agora o atalho desejado, por exemplo Control+Espaço."));

  // The shortcut is recorded: the test comes next, without a click.
  s.capturing_shortcut = false;
  // Clearing this flag is what lets the page move on, as the permissions were granted from the
  // start.
  s.fn_unreadable = false;
  s.trigger_label = "key 49 + 0x40000";
  v.update_snapshot(s);
  EXPECT_EQ(v.step(), OnboardingStep::Test);

  // Nothing about Fn when it can be read (or another trigger is set).
  EXPECT_EQ(OnboardingView(snapshot(true, false)).render().find("onboarding-shortcut-needed"),
            nullptr);
}

// The rows of a permission page, each as its title, description, dot and state word.
struct ShownRow {
  std::string title;
  std::string description;
  Rgba dot;
  std::string state;
  // Lets a single EXPECT_EQ compare a row as a whole, so a wrong dot cannot hide behind the right
  // words.
  bool operator==(const ShownRow&) const = default;
};

// Reads a row by its position in the layout: index 0 is the microphone, 1 typing, 2 the shortcut.
// at() throws when the layout has fewer children, but the dot's background is dereferenced
// unchecked and must be set.
ShownRow shown_row(const Element& page, std::size_t index) {
  const Element& left = page.children.at(index).children.at(0);
  const Element& line = left.children.at(0);
  const Element& words = line.children.at(1);
  return {words.children.at(0).text, words.children.at(1).text,
          *line.children.at(0).style.background, left.children.at(1).text};
}

// gtest prints this when two rows differ. The casts make the colour parts come out as numbers even
// if they are stored as bytes.
std::ostream& operator<<(std::ostream& out, const ShownRow& r) {
  return out << r.title << " | " << r.description << " | dot " << int(r.dot.r) << ","
             << int(r.dot.g) << "," << int(r.dot.b) << " | " << r.state;
}

TEST(Onboarding, RowsNameTheSessionsMechanisms) {
  // Each expected row is written once and combined in the table below, because typing and shortcut
  // mechanisms vary independently.
  const ShownRow x11_typing{"Digitar no app ativo", "Escrever o texto no aplicativo ativo.",
                            kToneColour[0], "Liberado"};
  const ShownRow x11_shortcut{"Ler o atalho", "Detectar Fn ou o atalho configurado.",
                              kToneColour[0], "Liberado"};
  const ShownRow virtual_keyboard{"Digitar no app ativo", "Pelo teclado virtual do compositor.",
                                  kToneColour[0], "Liberado"};
  const ShownRow clipboard{"Digitar no app ativo",
                           "Este compositor não oferece teclado virtual: o texto vai para a área "
                           "de transferência, com um aviso.",
                           kToneColour[1], "Cole com Ctrl+V"};
  const ShownRow evdev{"Ler o atalho", "Pelos teclados em /dev/input, inclusive Fn.",
                       kToneColour[0], "Liberado"};
  const ShownRow binding{"Ler o atalho",
                         "Sem acesso aos teclados em /dev/input: um atalho do compositor chama "
                         "\"mirvo trigger\".",
                         kToneColour[2], "Configure o atalho do compositor"};
  const ShownRow remote_desktop{"Digitar no app ativo",
                                "Pelo portal de acesso remoto do desktop: o GNOME pergunta, "
                                "quando o Mirvo abre, se ele pode digitar; o KDE Plasma só "
                                "mostra um aviso.",
                                kToneColour[0], "O desktop pode perguntar ao abrir"};
  const ShownRow portal_shortcut{"Ler o atalho",
                                 "Pelo atalho global do desktop, escolhido ou confirmado nas "
                                 "configurações de atalhos dele. Sem Fn e sem cancelar com outra "
                                 "tecla.",
                                 kToneColour[0], "Liberado"};
  // Without a key the title and description stay the same; only the dot and the state word change.
  ShownRow portal_without_key = portal_shortcut;
  portal_without_key.dot = kToneColour[2];
  portal_without_key.state = "Escolha a tecla nos atalhos do desktop";
  struct Case {
    const char* name;
    // An empty value means the defaults, which the X11 case shows to be the plain rows.
    InputMechanisms mechanisms;
    ShownRow typing;
    ShownRow shortcut;
    // The page moves on by itself (and a new window starts past it) only when nothing is
    // left for the user to read; "Continuar" moves on in every case.
    bool settled;
    const char* trigger_line;
  } cases[] = {
      {"X11", {}, x11_typing, x11_shortcut, true, "Atalho atual: Fn"},
      {"Wayland, virtual keyboard and evdev",
       {TypingMechanism::VirtualKeyboard, ShortcutMechanism::Evdev, {}},
       virtual_keyboard,
       evdev,
       true,
       "Atalho atual: Fn"},
      {"Wayland, virtual keyboard and a binding",
       {TypingMechanism::VirtualKeyboard, ShortcutMechanism::CompositorBinding, {}},
       virtual_keyboard,
       binding,
       false,
       "Atalho atual: o que você definir no compositor"},
      {"Wayland, clipboard and evdev",
       {TypingMechanism::Clipboard, ShortcutMechanism::Evdev, {}},
       clipboard,
       evdev,
       false,
       "Atalho atual: Fn"},
      {"Wayland, clipboard and a binding",
       {TypingMechanism::Clipboard, ShortcutMechanism::CompositorBinding, {}},
       clipboard,
       binding,
       false,
       "Atalho atual: o que você definir no compositor"},
      // GNOME and KDE: the desktop's portals. The key is the desktop's, whatever is configured.
      {"Wayland, the remote desktop and the global shortcut",
       {TypingMechanism::RemoteDesktopPortal, ShortcutMechanism::GlobalShortcutsPortal,
        "Ctrl+Alt+D"},
       remote_desktop,
       portal_shortcut,
       true,
       "Atalho atual: Ctrl+Alt+D (definido no desktop)"},
      {"Wayland, the global shortcut without a key",
       {TypingMechanism::RemoteDesktopPortal, ShortcutMechanism::GlobalShortcutsPortal, ""},
       remote_desktop,
       portal_without_key,
       false,
       "Atalho atual: nenhum ainda. Escolha a tecla de \"Ditar (segure para falar)\" nas "
       "configurações de atalhos do desktop."},
      {"Wayland, the remote desktop and evdev",
       {TypingMechanism::RemoteDesktopPortal, ShortcutMechanism::Evdev, {}},
       remote_desktop,
       evdev,
       true,
       "Atalho atual: Fn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnboardingSnapshot s = snapshot(true, true);
    s.mechanisms = c.mechanisms;
    // The rows as shown while the microphone keeps the page open.
    OnboardingSnapshot waiting = s;
    // With everything granted a settled case would go straight to Test and show no rows, so the
    // microphone is left undecided for the rendering.
    waiting.microphone = PermissionState::NotDetermined;
    const Element page = OnboardingView(waiting).render().children[1];
    EXPECT_EQ(shown_row(page, 1), c.typing);
    EXPECT_EQ(shown_row(page, 2), c.shortcut);
    EXPECT_TRUE(has_text(page, c.trigger_line));
    // The second child of a row is its button. Its command stays the same whatever the mechanism,
    // though the row's words differ.
    EXPECT_EQ(page.children[1].children[1].command, AppCommand(cmd::RequestAccessibility{}));
    EXPECT_EQ(page.children[2].children[1].command, AppCommand(cmd::RequestInputMonitoring{}));
    EXPECT_EQ(page.children[2].children[1].text, kExplainButton);

    OnboardingView v(waiting);
    ASSERT_EQ(v.step(), OnboardingStep::Permissions);
    // Granting the microphone is the only change. With the virtual keyboard and evdev the page
    // moves to Test; with the clipboard it stays, since the user still has to read about pasting.
    v.update_snapshot(s);
    EXPECT_EQ(v.step(), c.settled ? OnboardingStep::Test : OnboardingStep::Permissions);
    // A new window must decide as the open one does, or reopening would skip a row that still
    // needs reading.
    EXPECT_EQ(first_step(s), c.settled ? OnboardingStep::Test : OnboardingStep::Permissions);
    // In the settled cases the view is already on Test and the press must leave it there. In the
    // others this press is the step forward, with no recheck sent because no permission is
    // missing.
    const PageButtonOutcome outcome = v.press(PageButton::PermissionsContinue);
    EXPECT_FALSE(outcome.send);
    EXPECT_EQ(v.step(), OnboardingStep::Test);
  }
}

// The mechanisms change what the rows say but must not loosen the conditions for leaving the page.
TEST(Onboarding, WaylandRowsDoNotHideWhatIsMissing) {
  // A missing microphone still holds the page back, whatever the mechanisms.
  OnboardingSnapshot s = snapshot(true, true);
  s.microphone = PermissionState::Denied;
  s.mechanisms = {TypingMechanism::VirtualKeyboard, ShortcutMechanism::Evdev, {}};
  OnboardingView v(s);
  EXPECT_EQ(v.step(), OnboardingStep::Permissions);
  // In contrast to the table above, a recheck is sent here, because the microphone is really
  // missing.
  EXPECT_EQ(v.press(PageButton::PermissionsContinue).send, AppCommand(cmd::RecheckPermissions{}));
  // So does an unreadable Fn with evdev (a keyboard without Fn): the shortcut capture shows.
  s.microphone = PermissionState::Granted;
  s.fn_unreadable = true;
  // The microphone is granted in the same update, so the unreadable Fn alone is what holds the
  // page now.
  v.update_snapshot(s);
  EXPECT_EQ(v.step(), OnboardingStep::Permissions);
  EXPECT_NE(v.render().find("onboarding-shortcut-needed"), nullptr);
}

TEST(Onboarding, WelcomeNamesTheConfiguredTrigger) {
  OnboardingSnapshot s = snapshot(false, false);
  s.trigger_label = "key 49 + 0x40000";
  // The readable name goes into the sentence; the raw label set above must not appear there.
  s.trigger_name = "Control+Espaço";
  EXPECT_TRUE(has_text(OnboardingView(s).render(),
                       "Segure Control+Espaço, fale e solte. O Mirvo transcreve e escreve o texto "
                       "no app onde o cursor já estava."));
  // The desktop's global shortcut has the key the desktop bound, once there is one.
  s.mechanisms = {TypingMechanism::RemoteDesktopPortal, ShortcutMechanism::GlobalShortcutsPortal,
                  "Ctrl+Alt+D"};
  EXPECT_TRUE(has_text(OnboardingView(s).render(),
                       "Segure Ctrl+Alt+D, fale e solte. O Mirvo transcreve e escreve o texto "
                       "no app onde o cursor já estava."));
  // The portal mechanism stays selected but has no key yet, so the sentence falls back to the
  // configured trigger's name instead of leaving a gap.
  s.mechanisms.portal_trigger.clear();
  EXPECT_TRUE(has_text(OnboardingView(s).render(),
                       "Segure Control+Espaço, fale e solte. O Mirvo transcreve e escreve o texto "
                       "no app onde o cursor já estava."));
}

// Modifiers come before the key, joined by plus signs. In the F5 case the bit 0x800000 adds
// nothing to the name, and a key code without a known name, such as 200, is shown by its number.
TEST(Onboarding, TriggerNames) {
  struct Case {
    Trigger trigger;
    const char* name;
  } cases[] = {
      {FnTrigger{}, "Fn"},
      {Hotkey{49, 0x40000}, "Control+Espaço"},
      {Hotkey{96, 0x80000 | 0x20000 | 0x800000}, "Alt+Shift+F5"},
      {Hotkey{0, 0x100000}, "Super+A"},
      {Hotkey{200, 0}, "tecla 200"},
  };
  for (const auto& c : cases) EXPECT_EQ(trigger_name(c.trigger), c.name);
}

TEST(Onboarding, ReadyPageNamesTheAccount) {
  OnboardingSnapshot s = snapshot(true, true, true);
  EXPECT_TRUE(has_text(OnboardingView(s).render(),
                       "Tudo pronto para usar com ana@example.com. Para personalizar vocabulário, "
                       "snippets e estilo, use o dashboard no navegador."));
  // Still logged in, but without an e-mail: a general phrase takes its place in the sentence.
  s.user_email.reset();
  const Element ready = OnboardingView(s).render();
  EXPECT_TRUE(has_text(ready,
                       "Tudo pronto para usar com conta conectada. Para personalizar vocabulário, "
                       "snippets e estilo, use o dashboard no navegador."));
  EXPECT_TRUE(has_text(ready, "Pronto. O Mirvo fica acessível pelo ícone na bandeja do sistema."));
}

// Compares the complete list of texts in order, so any text added to, removed from or moved on the
// Welcome page has to be changed here as well.
TEST(Onboarding, HeaderAndWelcomeCards) {
  const Element root = OnboardingView(snapshot(false, false)).render();
  EXPECT_EQ(root.style.background, kWindowBackground);
  EXPECT_EQ(root.style.padding, (Edges{16, 16, 16, 16}));
  const auto texts = root.texts();
  const std::vector<std::string> expected = {
      "Primeira configuração",
      "Mirvo no Linux",
      "Segure Fn, fale e solte. O Mirvo transcreve e escreve o texto no app onde o cursor já "
      "estava.",
      "1",
      "Conecte sua conta",
      "O navegador sincroniza sua sessão com este app desktop.",
      "2",
      "Libere as permissões",
      "Microfone, Acessibilidade e Input Monitoring são necessários para ouvir o atalho e escrever "
      "no app ativo.",
      "3",
      "Teste em 3 segundos",
      "Uma gravação curta confirma que áudio, transcrição e inserção estão funcionando.",
      "Começar"};
  EXPECT_EQ(texts, expected);
  const Element& begin = find(root, "onboarding-primary-Começar");
  // This button carries a page action rather than a command: Welcome is left inside the view,
  // without a message to the application.
  EXPECT_EQ(begin.page, PageButton::Begin);
  EXPECT_EQ(begin.style.padding, (Edges{4, 8, 4, 8}));
}

}  // namespace
}  // namespace mirvo::view
