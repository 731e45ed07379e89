/*
 * Turns an onboarding snapshot into the page to show and the element tree for it. Small predicates
 * over the snapshot decide where a view starts, when a new snapshot moves it on and whether a page
 * button is accepted. OnboardingView keeps only the snapshot and the current step, and render
 * picks the page builder for that step, which assembles the page from the shared cards, rows and
 * buttons. Trees are returned by value, so one rendered earlier does not follow a later
 * update_snapshot or press; render has to be called again.
 */
#include "onboarding_model.h"

#include <utility>

namespace mirvo::view {

namespace {

// Converts rem to pixels with the 16 px root size: px(0.25f) is 4 and px(0.5f) is 8.
constexpr float px(float rem) { return rem * kRem; }

Style small_secondary() {
  Style s;
  s.font_size = kSmallText;
  s.colour = kSecondaryText;
  return s;
}

// The defaults leave the line height to the toolkit (0) and the colour to the enclosing element
// (absent).
Style body(float line_height = 0, std::optional<Rgba> colour = std::nullopt) {
  Style s;
  s.font_size = kBodyText;
  s.line_height = line_height;
  s.colour = colour;
  return s;
}

Style column_gap(float gap_rem) {
  Style s;
  s.gap = px(gap_rem);
  return s;
}

Element row_justified(Justify justify, std::vector<Element> children, Style style = {}) {
  Element e = box(Axis::Row, std::move(style), std::move(children));
  e.justify = justify;
  return e;
}

// Padding is given as top, right, bottom, left, so 4 px above and below and 8 px at the sides.
// Only the secondary button has a border; the primary one stands out by its fill.
Style button_style(bool primary) {
  Style s;
  s.padding = {px(0.25f), px(0.5f), px(0.25f), px(0.5f)};
  s.radius = px(0.25f);
  s.pointer_cursor = true;
  if (primary) {
    s.background = kPrimaryBackground;
    s.colour = kPrimaryText;
  } else {
    s.border_width = 1;
    s.border_colour = kSecondaryButtonBorder;
  }
  return s;
}

// Tones run 0 granted, 1 missing, anything else waiting. status_line maps out-of-range tones to 2
// in the same way, so the word and the dot colour agree.
const char* tone_word(int tone) {
  switch (tone) {
    case 0: return "Liberado";
    case 1: return "Precisa liberar";
    default: return "Aguardando confirmação";
  }
}

int microphone_tone(PermissionState state) {
  switch (state) {
    case PermissionState::Granted: return 0;
    case PermissionState::Denied: return 1;
    // Leaves the switch for the waiting tone: the user has not been asked yet, which is not a
    // refusal.
    case PermissionState::NotDetermined: break;
  }
  return 2;
}

}  // namespace

// The microphone field is tested for a positive state while the other two are "missing" flags, so
// a microphone that is still undecided counts as not granted.
bool all_permissions_granted(const OnboardingSnapshot& s) {
  return s.microphone == PermissionState::Granted && !s.accessibility_missing &&
         !s.input_monitoring_missing;
}

bool account_ready(const OnboardingSnapshot& s) { return s.logged_in || s.engine_configured; }

bool ready_to_test(const OnboardingSnapshot& s) {
  return all_permissions_granted(s) && !s.fn_unreadable;
}

// Stricter than ready_to_test. With everything granted and typing through the clipboard,
// ready_to_test is true and this is false, so the permissions page stays open until the user
// presses its button.
bool permissions_settled(const OnboardingSnapshot& s) {
  return ready_to_test(s) && s.mechanisms.typing != TypingMechanism::Clipboard &&
         s.mechanisms.shortcut != ShortcutMechanism::CompositorBinding &&
         !portal_shortcut_without_key(s);
}

// An empty portal trigger matters only while the portal is the mechanism in use; with any other
// mechanism the result is false.
bool portal_shortcut_without_key(const OnboardingSnapshot& s) {
  return s.mechanisms.shortcut == ShortcutMechanism::GlobalShortcutsPortal &&
         s.mechanisms.portal_trigger.empty();
}

// A completed onboarding wins over everything else, even a permission that is missing now. The
// result is never Account: a window without an account starts on Welcome, and that page's button
// leads there.
OnboardingStep first_step(const OnboardingSnapshot& s) {
  if (s.onboarding_completed) return OnboardingStep::Ready;
  if (account_ready(s)) {
    return permissions_settled(s) ? OnboardingStep::Test : OnboardingStep::Permissions;
  }
  return OnboardingStep::Welcome;
}

// step_ is computed from the snapshot_ member because the parameter has already been moved from.
// This relies on snapshot_ being declared before step_ in the class, since members are initialised
// in declaration order.
OnboardingView::OnboardingView(OnboardingSnapshot snapshot)
    : snapshot_(std::move(snapshot)), step_(first_step(snapshot_)) {}

// The else-if chain moves at most one page per snapshot: a view on Account that receives a ready
// account and settled permissions goes to Permissions, and only the next snapshot takes it to
// Test. Without onboarding_completed, Welcome stays until its button is pressed. Nothing here
// moves back, so a permission withdrawn while on Test leaves the page as it is.
void OnboardingView::update_snapshot(OnboardingSnapshot snapshot) {
  snapshot_ = std::move(snapshot);
  if (snapshot_.onboarding_completed) {
    step_ = OnboardingStep::Ready;
  } else if (step_ == OnboardingStep::Account && account_ready(snapshot_)) {
    step_ = OnboardingStep::Permissions;
  } else if (step_ == OnboardingStep::Permissions && permissions_settled(snapshot_)) {
    step_ = OnboardingStep::Test;
  }
}

// A refused button keeps the page and returns a command that may help the user to get further; an
// accepted one changes step_ and returns no command.
PageButtonOutcome OnboardingView::press(PageButton button) {
  switch (button) {
    case PageButton::Begin: step_ = OnboardingStep::Account; return {std::nullopt, true};
    case PageButton::AccountContinue:
      // Until the account is ready, this button does the same as the page's browser login button.
      if (!account_ready(snapshot_)) return {cmd::Login{}, false};
      step_ = OnboardingStep::Permissions;
      return {std::nullopt, true};
    case PageButton::PermissionsContinue:
      // Asks for ready_to_test rather than permissions_settled, so a user who has read about the
      // clipboard or the compositor binding can still go on. Requiring settled permissions here
      // would leave those sessions stuck on this page.
      if (!ready_to_test(snapshot_)) return {cmd::RecheckPermissions{}, false};
      step_ = OnboardingStep::Test;
      return {std::nullopt, true};
  }
  // Reached only for a value outside the enumerators: no command and no page change.
  return {};
}

Element step_card(std::string number, std::string title, std::string description) {
  Style card;
  card.border_width = 1;
  card.border_colour = kCardBorder;
  card.radius = px(0.25f);
  card.padding = {px(0.5f), px(0.5f), px(0.5f), px(0.5f)};
  card.gap = px(0.5f);

  Style badge;
  badge.width = 28;
  badge.height = 28;
  badge.radius = kRoundRadius;
  badge.centre_content = true;
  badge.background = kPrimaryBackground;
  badge.colour = kPrimaryText;

  Style description_style = small_secondary();
  // At the 12 px small text size this gives lines of 15.6 px.
  description_style.line_height = 1.3f;
  Style words = column_gap(0.25f);
  words.grow = true;

  // The number has no style of its own, so it takes the white text colour from the badge around
  // it.
  return box(
      Axis::Row, card,
      {box(Axis::Row, badge, {text(std::move(number))}),
       box(Axis::Column, words,
           {text(std::move(title), body()), text(std::move(description), description_style)})});
}

Element status_line(std::string label, std::string detail, int tone) {
  Style row;
  row.centre_items = true;
  row.gap = px(0.5f);
  Style dot;
  dot.width = 10;
  dot.height = 10;
  dot.radius = kRoundRadius;
  // The colour table has three entries; tones outside 0 to 2, such as -1 or 5, take the waiting
  // colour instead of reading past it.
  dot.background = kToneColour[tone < 0 || tone > 2 ? 2 : tone];
  Style words;
  words.grow = true;
  return box(Axis::Row, row,
             {box(Axis::Row, dot, {}),
              box(Axis::Column, words,
                  {text(std::move(label), body()), text(std::move(detail), small_secondary())})});
}

// The tone sets the dot colour in every case, while a non-empty state replaces only the word under
// it. Tone 0 with the text "O desktop pode perguntar ao abrir" therefore keeps the granted colour.
Element permission_row(std::string title, std::string description, int tone, AppCommand command,
                       std::string button_label, std::string state) {
  Style row;
  row.border_width = 1;
  row.border_colour = kCardBorder;
  row.radius = px(0.25f);
  row.padding = {px(0.5f), px(0.5f), px(0.5f), px(0.5f)};
  row.gap = px(0.5f);
  row.centre_items = true;
  Style left = column_gap(0.25f);
  left.grow = true;
  Element e = box(Axis::Row, row,
                  {box(Axis::Column, left,
                       {status_line(std::move(title), std::move(description), tone),
                        text(state.empty() ? std::string(tone_word(tone)) : std::move(state),
                             small_secondary())}),
                   command_button(std::move(button_label), std::move(command), false)});
  e.justify = Justify::SpaceBetween;
  return e;
}

// The accessibility flag counts only for KeyEvents, which falls through to the last return. The
// other mechanisms carry a fixed tone: VirtualKeyboard gives 0 even when accessibility_missing is
// set.
PermissionRowText typing_row(const OnboardingSnapshot& s) {
  switch (s.mechanisms.typing) {
    case TypingMechanism::KeyEvents: break;
    case TypingMechanism::VirtualKeyboard: return {"Pelo teclado virtual do compositor.", 0, {}};
    case TypingMechanism::RemoteDesktopPortal:
      return {
          "Pelo portal de acesso remoto do desktop: o GNOME pergunta, quando o Mirvo abre, se "
          "ele pode digitar; o KDE Plasma só mostra um aviso.",
          0, "O desktop pode perguntar ao abrir"};
    case TypingMechanism::Clipboard:
      return {
          "Este compositor não oferece teclado virtual: o texto vai para a área de "
          "transferência, com um aviso.",
          1, "Cole com Ctrl+V"};
  }
  return {"Escrever o texto no aplicativo ativo.", s.accessibility_missing ? 1 : 0, {}};
}

// As in typing_row, the permission flag is used only by the case that breaks, here KeyTap with
// input_monitoring_missing. The portal's tone and state come from the same predicate: with a key
// they are 0 and empty, so the row shows "Liberado"; without one they are 2 and the hint to choose
// a key.
PermissionRowText shortcut_row(const OnboardingSnapshot& s) {
  switch (s.mechanisms.shortcut) {
    case ShortcutMechanism::KeyTap: break;
    case ShortcutMechanism::GlobalShortcutsPortal:
      // The desktop owns the key: without one nothing starts a dictation yet.
      return {kPortalShortcutDescription, portal_shortcut_without_key(s) ? 2 : 0,
              portal_shortcut_without_key(s) ? kChooseInDesktop : std::string()};
    case ShortcutMechanism::Evdev: return {"Pelos teclados em /dev/input, inclusive Fn.", 0, {}};
    case ShortcutMechanism::CompositorBinding:
      // Whether the binding exists cannot be seen from here: waiting, not missing.
      return {
          "Sem acesso aos teclados em /dev/input: um atalho do compositor chama "
          "\"mirvo trigger\".",
          2, "Configure o atalho do compositor"};
  }
  return {"Detectar Fn ou o atalho configurado.", s.input_monitoring_missing ? 1 : 0, {}};
}

Element status_message(std::string content) {
  Style s;
  s.radius = px(0.25f);
  s.background = kStatusMessageBackground;
  s.border_width = 1;
  s.border_colour = kCardBorder;
  s.padding = {px(0.5f), px(0.5f), px(0.5f), px(0.5f)};
  return box(Axis::Column, s, {text(std::move(content), body(0, kStatusMessageText))});
}

Element command_button(std::string label, AppCommand command, bool primary) {
  Element e;
  e.kind = ElementKind::Button;
  // The id has to be built before the label is moved into the text. It contains the visible label,
  // so rewording a button also changes the id that find looks for, for example
  // "onboarding-command-Concluir".
  e.id = "onboarding-command-" + label;
  e.text = std::move(label);
  e.style = button_style(primary);
  e.command = std::move(command);
  return e;
}

Element page_button(std::string label, PageButton button, bool primary) {
  Element e;
  e.kind = ElementKind::Button;
  // Unlike command buttons, the id also depends on primary, so restyling a page button changes it.
  e.id = std::string(primary ? "onboarding-primary-" : "onboarding-secondary-") + label;
  e.text = std::move(label);
  e.style = button_style(primary);
  // Sets page and leaves command empty, the reverse of command_button, so each button carries
  // exactly one kind of action.
  e.page = button;
  return e;
}

namespace {

// A key chosen in the desktop comes before the configured trigger, because it is the one that
// starts a dictation there. Otherwise the name is used, or the label when the name is empty.
std::string shown_trigger(const OnboardingSnapshot& s) {
  if (s.mechanisms.shortcut == ShortcutMechanism::GlobalShortcutsPortal &&
      !s.mechanisms.portal_trigger.empty()) {
    return s.mechanisms.portal_trigger;
  }
  return s.trigger_name.empty() ? s.trigger_label : s.trigger_name;
}

// The line below the rows: the trigger that starts a dictation in this session.
std::string current_trigger_line(const OnboardingSnapshot& s) {
  switch (s.mechanisms.shortcut) {
    case ShortcutMechanism::CompositorBinding:
      return "Atalho atual: o que você definir no compositor";
    case ShortcutMechanism::GlobalShortcutsPortal:
      if (portal_shortcut_without_key(s)) {
        return "Atalho atual: nenhum ainda. Escolha a tecla de \"" +
               std::string(kPortalShortcutName) + "\" nas configurações de atalhos do desktop.";
      }
      return "Atalho atual: " + s.mechanisms.portal_trigger + " (definido no desktop)";
    case ShortcutMechanism::KeyTap:
    // Both read the keyboard for the configured trigger, so its label is the right one to show.
    case ShortcutMechanism::Evdev: break;
  }
  return "Atalho atual: " + s.trigger_label;
}

Element page_welcome(const OnboardingSnapshot& s) {
  return box(Axis::Column, column_gap(0.75f),
             {text("Segure " + shown_trigger(s) +
                       ", fale e solte. O Mirvo transcreve e escreve o texto no app onde o "
                       "cursor já estava.",
                   body(1.35f)),
              step_card("1", "Conecte sua conta",
                        "O navegador sincroniza sua sessão com este app desktop."),
              step_card("2", "Libere as permissões",
                        "Microfone, Acessibilidade e Input Monitoring são necessários para ouvir "
                        "o atalho e escrever no app ativo."),
              step_card("3", "Teste em 3 segundos",
                        "Uma gravação curta confirma que áudio, transcrição e inserção estão "
                        "funcionando."),
              row_justified(Justify::End, {page_button("Começar", PageButton::Begin, true)})});
}

Element page_account(const OnboardingSnapshot& s) {
  // Either way of transcribing completes this step: the platform account, or the user's own
  // server.
  std::string detail = s.user_email.value_or("Nenhuma conta conectada");
  // Replaces the email text only when nobody is logged in; a user with both a session and an own
  // server still sees the account.
  if (!s.logged_in && s.engine_configured) detail = kOwnServerConfigured;
  Style choices;
  choices.gap = px(0.5f);
  return box(Axis::Column, column_gap(0.75f),
             {status_line("Conta", std::move(detail), account_ready(s) ? 0 : 1),
              text("Vamos abrir o navegador para você entrar. Quando o login terminar, esta "
                   "janela atualiza sozinha.",
                   body(1.35f, kSecondaryText)),
              text("Prefere outro serviço? Use um servidor compatível com OpenAI, na nuvem com a "
                   "sua chave ou neste computador, sem que o áudio saia dele.",
                   body(1.35f, kSecondaryText)),
              box(Axis::Row, choices,
                  {command_button("Entrar pelo navegador", cmd::Login{}, true),
                   command_button(kOwnServerButton, cmd::OpenEngineSettings{}, false)}),
              row_justified(Justify::End,
                            {page_button("Continuar", PageButton::AccountContinue, false)})});
}

// Fn cannot be read here: one sentence saying so and the shortcut capture, right on the
// permissions page, so the test that follows has a trigger that works.
Element shortcut_needed(const OnboardingSnapshot& s) {
  Style row;
  row.gap = px(0.5f);
  row.centre_items = true;
  Style words;
  words.grow = true;
  Element e =
      box(Axis::Row, row,
          {box(Axis::Column, words,
               {text(s.capturing_shortcut
                         ? "Pressione agora o atalho desejado, por exemplo Control+Espaço."
                         : "Nenhum teclado desta sessão informa a tecla Fn. Grave um atalho para "
                           "ditar, por exemplo Control+Espaço.",
                     body(1.35f, kStatusMessageText))}),
           command_button(kRecordShortcutButton, cmd::CaptureShortcut{}, true)});
  // box gives no id, so it is set afterwards to let find locate this row.
  e.id = "onboarding-shortcut-needed";
  return e;
}

// The children are collected in a vector because the shortcut row is optional; their order here is
// their order on screen.
Element page_permissions(const OnboardingSnapshot& s) {
  Style buttons;
  buttons.margin.top = px(0.5f);
  std::vector<Element> children;
  // The button label and state are left at their defaults, so this row offers the settings button
  // and shows the tone's word.
  children.push_back(permission_row("Microfone",
                                    "Gravar sua fala enquanto o atalho está pressionado.",
                                    microphone_tone(s.microphone), cmd::RequestMicrophone{}));
  PermissionRowText typing = typing_row(s);
  children.push_back(permission_row("Digitar no app ativo", std::move(typing.description),
                                    typing.tone, cmd::RequestAccessibility{}, kExplainButton,
                                    std::move(typing.state)));
  PermissionRowText shortcut = shortcut_row(s);
  children.push_back(permission_row("Ler o atalho", std::move(shortcut.description), shortcut.tone,
                                    cmd::RequestInputMonitoring{}, kExplainButton,
                                    std::move(shortcut.state)));
  // The same flag makes ready_to_test false, so while this row is shown the continue button below
  // only sends a recheck.
  if (s.fn_unreadable) children.push_back(shortcut_needed(s));
  // With a compositor binding or the desktop's shortcut the configured trigger is not what
  // starts a dictation.
  children.push_back(text(current_trigger_line(s), body(0, kSecondaryText)));
  // This continue button has the same id as the one on the account page,
  // "onboarding-secondary-Continuar". Lookups stay unambiguous because render puts a single page
  // in the tree.
  children.push_back(
      row_justified(Justify::SpaceBetween,
                    {command_button("Verificar novamente", cmd::RecheckPermissions{}, false),
                     page_button("Continuar", PageButton::PermissionsContinue, false)},
                    buttons));
  return box(Axis::Column, column_gap(0.5f), std::move(children));
}

// Both buttons send commands and neither changes the page. The view goes on to Ready when a
// snapshot arrives with onboarding_completed set.
Element page_test(const OnboardingSnapshot& s) {
  return box(Axis::Column, column_gap(0.75f),
             {text("Clique em testar, fale uma frase curta e aguarde o Mirvo escrever no app "
                   "ativo. Se a inserção falhar, o texto não será descartado.",
                   body(1.35f)),
              status_message(s.status_text),
              row_justified(Justify::SpaceBetween,
                            {command_button("Testar gravação (3s)", cmd::TestRecording{}, true),
                             command_button("Concluir", cmd::CompleteOnboarding{}, false)})});
}

Element page_ready(const OnboardingSnapshot& s) {
  // Without a platform session the dictations go to the user's own server.
  const std::string intro =
      !s.logged_in && s.engine_configured
          ? std::string(
                "Tudo pronto para usar com o seu próprio servidor de transcrição. Para "
                "mudar o servidor ou o vocabulário, use \"Mecanismo de transcrição...\" "
                "no menu.")
          : "Tudo pronto para usar com " + s.user_email.value_or("conta conectada") +
                ". Para personalizar vocabulário, snippets e estilo, use o dashboard no "
                "navegador.";
  return box(
      Axis::Column, column_gap(0.75f),
      {text(intro, body(1.35f)),
       status_message("Pronto. O Mirvo fica acessível pelo ícone na bandeja do sistema."),
       row_justified(Justify::End, {command_button("Fechar", cmd::CompleteOnboarding{}, true)})});
}

}  // namespace

Element OnboardingView::render() const {
  Style root;
  // The background, text colour and font size set on the root are what descendants inherit when
  // they leave theirs unset; the title, for instance, sets only its size.
  root.background = kWindowBackground;
  root.colour = kDefaultText;
  root.font_size = kRem;
  root.padding = {px(1), px(1), px(1), px(1)};
  root.gap = px(0.75f);

  Style eyebrow = small_secondary();
  eyebrow.colour = kEyebrowText;
  Style title;
  title.font_size = kTitleText;
  Element header = box(Axis::Column, column_gap(0.25f),
                       {text("Primeira configuração", eyebrow), text("Mirvo no Linux", title)});

  Element page;
  switch (step_) {
    case OnboardingStep::Welcome: page = page_welcome(snapshot_); break;
    case OnboardingStep::Account: page = page_account(snapshot_); break;
    case OnboardingStep::Permissions: page = page_permissions(snapshot_); break;
    case OnboardingStep::Test: page = page_test(snapshot_); break;
    case OnboardingStep::Ready: page = page_ready(snapshot_); break;
  }
  return box(Axis::Column, root, {std::move(header), std::move(page)});
}

}  // namespace mirvo::view
