/*
 * Turns a permission request into either a launched sound settings panel or a Portuguese
 * explanation in a small window. The free functions read the session's environment, name its
 * compositor and build the texts; PermissionHelp picks among them in open() and hands the result
 * to explain(). Whether a compositor was given at construction decides between the Wayland texts,
 * which follow the mechanisms in use, and the X11 ones, which follow "granted". The explanation
 * window is shared: requests made while it is visible add paragraphs to it, and a request after it
 * was closed starts a new one.
 */
#include "permission_help.h"

#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <cstring>

#include "app_identity.h"
#include "core/log.h"
#include "core/view/onboarding_model.h"
#include "platform/session.h"

namespace mirvo::ui {

namespace {

// A case-sensitive substring test on the whole variable, looser than the entry-by-entry match in
// detect_compositor. It only orders the candidates in find_sound_settings, so a wrong answer
// changes which installed panel comes first, not whether one is found.
bool desktop_is(const char* name) {
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  return current && std::strstr(current, name) != nullptr;
}

// An empty variable counts as unset. detect_compositor tests only whether a value is present, so
// an empty SWAYSOCK passed through as a string would make every session look like sway.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The udev rule the package ships, and how to install it.
constexpr const char* kInstallUdevRule =
    "\"sudo cp /usr/share/mirvo-recorder/udev/70-mirvo-recorder-fn.rules /etc/udev/rules.d/ && "
    "sudo udevadm trigger\"";

// Each line brings its own leading line break, so two lines a and b give "\n    a\n    b" and an
// empty list gives an empty string. The texts placed before a block end in a line break
// themselves, which leaves one blank line between text and block.
QString indented(const QStringList& lines) {
  QString block;
  for (const QString& line : lines) block += QStringLiteral("\n    ") + line;
  return block;
}

// Where the binding goes, and how it behaves.
QString binding_steps(Compositor compositor) {
  // Taken from binding_lines so that the explanation and the lines to paste cannot drift apart.
  // For Unknown the list is empty, and the text after the switch names the trigger commands
  // itself.
  const QString lines = indented(binding_lines(compositor));
  switch (compositor) {
    case Compositor::Sway:
      return QStringLiteral(
                 "No sway, cole estas linhas em ~/.config/sway/config e rode \"swaymsg "
                 "reload\"; depois segure Control+Espaço para falar e solte para "
                 "transcrever:\n") +
             lines;
    case Compositor::Hyprland:
      return QStringLiteral(
                 "No Hyprland, cole estas linhas em ~/.config/hypr/hyprland.conf; depois "
                 "segure Control+Espaço para falar e solte para transcrever:\n") +
             lines;
    case Compositor::River:
      return QStringLiteral(
                 "No river, cole estas linhas em ~/.config/river/init; depois segure "
                 "Control+Espaço para falar e solte para transcrever:\n") +
             lines;
    // GNOME and KDE get the toggle command, one press to start and another to end, so their steps
    // describe pressing twice where the three cases above describe holding and releasing.
    case Compositor::Gnome:
      return QStringLiteral(
                 "No GNOME, abra Configurações → Teclado → Ver e personalizar atalhos → "
                 "Atalhos personalizados → \"+\" e use como comando:\n") +
             lines +
             QStringLiteral(
                 "\n\ncom um atalho como Super+D: pressione para começar e de novo para "
                 "terminar (os atalhos personalizados do GNOME só informam quando a tecla "
                 "desce).");
    case Compositor::Kde:
      return QStringLiteral(
                 "No KDE Plasma, abra Configurações do sistema → Atalhos e adicione um atalho "
                 "de comando que execute:\n") +
             lines +
             QStringLiteral(
                 "\n\ncom as teclas que preferir: pressione para começar e de novo para "
                 "terminar.");
    case Compositor::Unknown: break;
  }
  return QStringLiteral(
      "No seu compositor, crie um atalho que execute \"mirvo trigger press\" quando a tecla "
      "desce e \"mirvo trigger release\" quando sobe (ou apenas \"mirvo trigger toggle\": um "
      "toque começa, outro termina).");
}

}  // namespace

CompositorEnvironment compositor_environment() {
  return {variable("XDG_CURRENT_DESKTOP"), variable("SWAYSOCK"),
          variable("HYPRLAND_INSTANCE_SIGNATURE")};
}

// Takes the environment as a value instead of reading it, so the result depends on the argument
// alone. The order is a rule: a sway socket beats a Hyprland signature, and either one beats
// whatever the desktop variable says.
Compositor detect_compositor(const CompositorEnvironment& environment) {
  if (environment.swaysock) return Compositor::Sway;
  if (environment.hyprland_instance) return Compositor::Hyprland;
  if (!environment.current_desktop) return Compositor::Unknown;
  const QStringList names =
      QString::fromStdString(*environment.current_desktop).split(QLatin1Char(':'));
  const std::pair<const char*, Compositor> known[] = {
      {"sway", Compositor::Sway},   {"Hyprland", Compositor::Hyprland},
      {"river", Compositor::River}, {"GNOME", Compositor::Gnome},
      {"KDE", Compositor::Kde},
  };
  // The session's entries form the outer loop, so the first recognised entry wins, not the first
  // row of the table. "ubuntu:GNOME" splits into "ubuntu", which matches nothing, and "GNOME",
  // which returns Gnome. Whole entries are compared, so "GNOME-Classic" alone would give Unknown.
  for (const QString& name : names) {
    for (const auto& [known_name, compositor] : known) {
      if (name.compare(QLatin1String(known_name), Qt::CaseInsensitive) == 0) return compositor;
    }
  }
  return Compositor::Unknown;
}

// No value and Unknown mean different things: no value says the session is not Wayland, while
// Unknown says it is Wayland with a compositor that was not recognised. PermissionHelp chooses its
// texts by whether a value is present, so Unknown must not be folded into no value.
std::optional<Compositor> wayland_compositor() {
  if (linux_backend::detect_session() != linux_backend::SessionKind::Wayland) {
    return std::nullopt;
  }
  return detect_compositor(compositor_environment());
}

QStringList binding_lines(Compositor compositor) {
  switch (compositor) {
    // Holding to talk needs two bindings, one running press when the key goes down and one running
    // release when it comes up. With --no-repeat, a held key does not run press again and again.
    case Compositor::Sway:
      return {QStringLiteral("bindsym --no-repeat Ctrl+space exec mirvo trigger press"),
              QStringLiteral("bindsym --release Ctrl+space exec mirvo trigger release")};
    case Compositor::Hyprland:
      return {QStringLiteral("bind = CTRL, space, exec, mirvo trigger press"),
              QStringLiteral("bindr = CTRL, space, exec, mirvo trigger release")};
    case Compositor::River:
      return {QStringLiteral("riverctl map normal Control Space spawn 'mirvo trigger press'"),
              QStringLiteral(
                  "riverctl map -release normal Control Space spawn 'mirvo trigger release'")};
    // A single toggle command, because one custom shortcut here has to both start and end the
    // recording.
    case Compositor::Gnome:
    case Compositor::Kde: return {QStringLiteral("mirvo trigger toggle")};
    case Compositor::Unknown: break;
  }
  return {};
}

// Finds a panel without starting it. The program must be on the PATH, but it may still fail to
// launch, which PermissionHelp::open handles separately.
std::optional<SoundSettings> find_sound_settings() {
  const SoundSettings gnome{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}};
  const SoundSettings plasma{QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}};
  const SoundSettings kcm6{QStringLiteral("kcmshell6"), {QStringLiteral("kcm_pulseaudio")}};
  const SoundSettings kcm5{QStringLiteral("kcmshell5"), {QStringLiteral("kcm_pulseaudio")}};
  const SoundSettings pavucontrol{QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}};
  std::vector<SoundSettings> order;
  // The two orders differ only in where the GNOME panel stands: first by default, next to last on
  // KDE. On KDE with gnome-control-center and kcmshell6 installed, kcmshell6 is returned. The
  // standalone mixer pavucontrol is the last resort in both.
  if (desktop_is("KDE")) {
    order = {plasma, kcm6, kcm5, gnome, pavucontrol};
  } else {
    order = {gnome, plasma, kcm6, kcm5, pavucontrol};
  }
  for (const SoundSettings& s : order) {
    if (!QStandardPaths::findExecutable(s.program).isEmpty()) return s;
  }
  return std::nullopt;
}

QString microphone_help() {
  return QStringLiteral(
      "Nenhum painel de som foi encontrado (GNOME, KDE ou pavucontrol). O Mirvo grava da "
      "entrada padrão do som: conecte um microfone e escolha-o como entrada padrão, por "
      "exemplo com \"pactl set-default-source\", ou instale o pavucontrol.");
}

// Both ways of sending keys directly share one text. Clipboard leaves the switch for the text at
// the end, so that text is also what a value without a case of its own would get.
QString wayland_typing_help(TypingMechanism mechanism) {
  switch (mechanism) {
    case TypingMechanism::KeyEvents:
    case TypingMechanism::VirtualKeyboard:
      return QStringLiteral(
          "Digitar no app ativo: liberado. O compositor desta sessão Wayland oferece um "
          "teclado virtual (zwp_virtual_keyboard_v1), pelo qual o Mirvo escreve o texto.");
    case TypingMechanism::RemoteDesktopPortal:
      return QStringLiteral(
          "Digitar no app ativo: este desktop não oferece teclado virtual, então o Mirvo "
          "digita pelo portal de acesso remoto do desktop. O GNOME pergunta, quando o Mirvo "
          "abre, se ele pode controlar o teclado: permita. O KDE Plasma permite sem perguntar "
          "e mostra um aviso. Enquanto a pergunta estiver aberta, ou se você recusar, o texto "
          "vai para a área de transferência, com um aviso: cole-o com Ctrl+V. O que o layout "
          "de teclado atual não tem o Mirvo cola com Shift+Insert, e a área de transferência "
          "volta a ter o que você tinha copiado; se nenhum app aceitar a colagem, esse resto "
          "do texto fica na área de transferência, com um aviso.");
    case TypingMechanism::Clipboard: break;
  }
  return QStringLiteral(
      "Digitar no app ativo: o compositor desta sessão Wayland não oferece teclado virtual "
      "(zwp_virtual_keyboard_v1) nem o desktop o portal de acesso remoto, então o Mirvo não "
      "consegue digitar nos outros apps. O texto ditado vai para a área de transferência, com "
      "um aviso: cole-o com Ctrl+V. Para digitar direto, use um compositor com teclado virtual "
      "(sway, Hyprland, river), o GNOME ou o KDE Plasma com o xdg-desktop-portal, ou escolha "
      "uma sessão X11 (\"Xorg\") na tela de login.");
}

QString typing_help(bool granted, bool wayland_session) {
  // A bare yes or no can stand for only two mechanisms, so the portal text is never reached from
  // here. Callers that know the mechanism in use call wayland_typing_help directly, as
  // PermissionHelp::open does.
  if (wayland_session) {
    return wayland_typing_help(granted ? TypingMechanism::VirtualKeyboard
                                       : TypingMechanism::Clipboard);
  }
  if (granted) {
    return QStringLiteral(
        "Digitar no app ativo: liberado. O servidor X desta sessão tem a extensão XTest, que o "
        "Mirvo usa para escrever o texto.");
  }
  if (wayland_session) {
    return QStringLiteral(
        "Digitar no app ativo: o Mirvo escreve pela extensão XTest do X11, que esta sessão "
        "Wayland não oferece. Escolha uma sessão X11 (\"Xorg\") na tela de login.");
  }
  return QStringLiteral(
      "Digitar no app ativo: o servidor X desta sessão foi iniciado sem a extensão XTest, que o "
      "Mirvo usa para escrever o texto. Inicie-o com XTest (o padrão do Xorg e do Xwayland).");
}

QString shortcut_help(bool granted) {
  QString text = granted ? QStringLiteral(
                               "Ler o atalho: liberado. Atalhos como Control+Espaço são lidos "
                               "pela extensão XInput 2 do servidor X.")
                         : QStringLiteral(
                               "Ler o atalho: o servidor X desta sessão não tem a extensão "
                               "XInput 2, que o Mirvo usa para ler o atalho.");
  // Added in both cases: reading Fn depends on access to /dev/input, whether or not XInput 2 is
  // there. The leading space joins it to the sentence before.
  text += QStringLiteral(
      " A tecla Fn só pode ser lida em /dev/input, o que exige acesso aos teclados: instale a "
      "regra opcional com \"sudo cp /usr/share/mirvo-recorder/udev/70-mirvo-recorder-fn.rules "
      "/etc/udev/rules.d/ && sudo udevadm trigger\" e clique em \"Verificar novamente\". Na "
      "maioria dos notebooks a Fn nem chega ao sistema: grave um atalho pelo menu, em "
      "\"Configurar atalho...\".");
  return text;
}

// The text follows mechanisms.shortcut; the compositor only refines it, by naming the KDE settings
// page in the portal case and by choosing the steps in the binding case. The advice on reading the
// keyboards directly is built once, starts in lower case and ends with a full stop, because two of
// the texts finish their last sentence with it.
QString wayland_shortcut_help(const InputMechanisms& mechanisms, Compositor compositor) {
  // Reading the keyboards directly, and what that costs.
  const QString direct_way =
      QStringLiteral(
          "adicione seu usuário ao grupo input (\"sudo usermod -aG input $USER\" e entre de "
          "novo na sessão) ou instale a regra udev opcional (") +
      QString::fromUtf8(kInstallUdevRule) +
      QStringLiteral(
          "), mas saiba que assim qualquer programa do seu usuário também poderá ler tudo o que "
          "você digita. Depois clique em \"Verificar novamente\".");
  switch (mechanisms.shortcut) {
    case ShortcutMechanism::KeyTap:
    case ShortcutMechanism::Evdev:
      return QStringLiteral(
          "Ler o atalho: liberado. O Mirvo lê o atalho direto dos teclados em /dev/input, "
          "inclusive a tecla Fn.");
    case ShortcutMechanism::GlobalShortcutsPortal: {
      // The quotation mark opened in the first piece is closed at the start of both alternatives,
      // so a new alternative must close it too. The phrase starts in lower case because it follows
      // a colon or a comma in the sentences below.
      const QString where = QStringLiteral("procure \"") +
                            QString::fromUtf8(view::kPortalShortcutName) +
                            (compositor == Compositor::Kde
                                 ? QStringLiteral("\" em Configurações do sistema → Atalhos.")
                                 : QStringLiteral("\" nas configurações de atalhos do desktop."));
      // An empty trigger means the desktop has not given the shortcut a key yet, so the text asks
      // the user to choose one. Otherwise the trigger is shown as the desktop reported it,
      // followed by where to change it.
      const QString key =
          mechanisms.portal_trigger.empty()
              ? QStringLiteral(
                    "Ler o atalho: pelo atalho global do desktop, que ainda não tem tecla. "
                    "Escolha uma: ") +
                    where
              : QStringLiteral("Ler o atalho: pelo atalho global do desktop, hoje ") +
                    QString::fromStdString(mechanisms.portal_trigger) +
                    QStringLiteral(
                        ". A tecla é escolhida ou confirmada no desktop; para trocá-la, ") +
                    where;
      return key +
             QStringLiteral(
                 " Segure para falar e solte para transcrever; dois toques mantêm a gravação. "
                 "Por esse caminho não há a tecla Fn nem o cancelamento ao apertar outra "
                 "tecla.\n\nPara o Mirvo ler as teclas diretamente, com Fn e o cancelamento "
                 "por outra tecla, ") +
             direct_way;
    }
    case ShortcutMechanism::CompositorBinding: break;
  }
  return QStringLiteral(
             "Ler o atalho: numa sessão Wayland o Mirvo não recebe as teclas digitadas nos "
             "outros apps. Crie um atalho do compositor que chame \"mirvo trigger\".\n\n") +
         binding_steps(compositor) +
         QStringLiteral(
             "\n\nPara o Mirvo ler as teclas diretamente, com Fn e o cancelamento por outra "
             "tecla, ") +
         direct_way;
}

namespace {

// What "granted" alone stands for in a Wayland session.
InputMechanisms direct_or_fallback(bool granted) {
  // The portals are never assumed here, since a bare yes or no cannot tell them apart from the
  // direct ways. With false the result is Clipboard and CompositorBinding, which lead to the texts
  // that explain what to set up.
  InputMechanisms mechanisms;
  mechanisms.typing = granted ? TypingMechanism::VirtualKeyboard : TypingMechanism::Clipboard;
  mechanisms.shortcut = granted ? ShortcutMechanism::Evdev : ShortcutMechanism::CompositorBinding;
  return mechanisms;
}

}  // namespace

QString wayland_shortcut_help(bool granted, Compositor compositor) {
  return wayland_shortcut_help(direct_or_fallback(granted), compositor);
}

// The compositor is fixed for the life of the object. The finder and launcher are replaceable, so
// the microphone path can run without searching the PATH or starting a process.
PermissionHelp::PermissionHelp(Finder find, Launcher launch, std::optional<Compositor> wayland)
    : find_(std::move(find)), launch_(std::move(launch)), wayland_(wayland) {}

// The box has no parent to delete it, so it is released here. The pointer has already become null
// if the user closed the box and Qt deleted it.
PermissionHelp::~PermissionHelp() {
  if (box_) box_->deleteLater();
}

// The panel runs on its own and stays open if this application quits. The result tells only
// whether the process could be started, not whether the panel showed anything.
bool PermissionHelp::start_detached(const SoundSettings& settings) {
  return QProcess::startDetached(settings.program, settings.arguments);
}

void PermissionHelp::open(SettingsPane pane, bool granted) {
  open(pane, granted, direct_or_fallback(granted));
}

// On X11 "granted" selects the text and the mechanisms are ignored; on Wayland it is the other way
// round. The microphone pane uses neither.
void PermissionHelp::open(SettingsPane pane, bool granted, const InputMechanisms& mechanisms) {
  switch (pane) {
    case SettingsPane::Microphone:
      // Both failures end in the same explanation: no panel found, or one found that would not
      // start. Only the second is logged, with the name of the program.
      if (auto settings = find_()) {
        if (launch_(*settings)) return;
        log_line("failed to open the sound settings: " + settings->program.toStdString());
      }
      explain(microphone_help());
      return;
    case SettingsPane::Accessibility:
      explain(wayland_ ? wayland_typing_help(mechanisms.typing) : typing_help(granted, false));
      return;
    case SettingsPane::InputMonitoring:
      explain(wayland_ ? wayland_shortcut_help(mechanisms, *wayland_) : shortcut_help(granted));
      return;
  }
}

// Null before the first explanation and again once a closed box has been deleted.
QMessageBox* PermissionHelp::window() const { return box_.data(); }

void PermissionHelp::explain(const QString& paragraph) {
  // Visibility is tested as well as the pointer, because a closed box is deleted only later by the
  // event loop and until then is still reachable but hidden. Asking for deletion twice is harmless
  // in Qt.
  if (!box_ || !box_->isVisible()) {
    // A closed window starts over; an open one collects what else was asked for.
    if (box_) box_->deleteLater();
    paragraphs_.clear();
    box_ = new QMessageBox();
    box_->setObjectName(QStringLiteral("permission-help"));
    box_->setAttribute(Qt::WA_DeleteOnClose, true);
    box_->setWindowTitle(QString::fromLatin1(kAppName));
    box_->setIcon(QMessageBox::Information);
    // Plain text keeps characters such as "&&" and any angle brackets in a trigger description as
    // they are, instead of letting Qt take them for markup.
    box_->setTextFormat(Qt::PlainText);
    // Lets the user select the commands and configuration lines and copy them.
    box_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box_->setStandardButtons(QMessageBox::Ok);
    box_->setWindowModality(Qt::NonModal);
  }
  // Asking for the same pane twice does not repeat its text. Accessibility, then InputMonitoring,
  // then Accessibility again leaves two paragraphs, in the order first asked for.
  if (!paragraphs_.contains(paragraph)) paragraphs_.append(paragraph);
  box_->setText(paragraphs_.join(QStringLiteral("\n\n")));
  box_->show();
  // An open box may lie behind other windows, where a new paragraph would go unnoticed.
  box_->raise();
  box_->activateWindow();
}

}  // namespace mirvo::ui
