#include "permission_help.h"

#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <cstring>

#include "app_identity.h"
#include "core/log.h"

namespace mirvo::ui {

namespace {

bool desktop_is(const char* name) {
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  return current && std::strstr(current, name) != nullptr;
}

}  // namespace

std::optional<SoundSettings> find_sound_settings() {
  const SoundSettings gnome{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}};
  const SoundSettings plasma{QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}};
  const SoundSettings kcm6{QStringLiteral("kcmshell6"), {QStringLiteral("kcm_pulseaudio")}};
  const SoundSettings kcm5{QStringLiteral("kcmshell5"), {QStringLiteral("kcm_pulseaudio")}};
  const SoundSettings pavucontrol{QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}};
  std::vector<SoundSettings> order;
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

QString typing_help(bool granted, bool wayland_session) {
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
  text += QStringLiteral(
      " A tecla Fn só pode ser lida em /dev/input, o que exige acesso aos teclados: instale a "
      "regra opcional com \"sudo cp /usr/share/mirvo-recorder/udev/70-mirvo-recorder-fn.rules "
      "/etc/udev/rules.d/ && sudo udevadm trigger\" e clique em \"Verificar novamente\". Na "
      "maioria dos notebooks a Fn nem chega ao sistema: grave um atalho pelo menu, em "
      "\"Configurar atalho...\".");
  return text;
}

PermissionHelp::PermissionHelp(Finder find, Launcher launch)
    : find_(std::move(find)), launch_(std::move(launch)) {}

PermissionHelp::~PermissionHelp() {
  if (box_) box_->deleteLater();
}

bool PermissionHelp::start_detached(const SoundSettings& settings) {
  return QProcess::startDetached(settings.program, settings.arguments);
}

void PermissionHelp::open(SettingsPane pane, bool granted) {
  switch (pane) {
    case SettingsPane::Microphone:
      if (auto settings = find_()) {
        if (launch_(*settings)) return;
        log_line("failed to open the sound settings: " + settings->program.toStdString());
      }
      explain(microphone_help());
      return;
    case SettingsPane::Accessibility: {
      const char* session = std::getenv("XDG_SESSION_TYPE");
      explain(typing_help(granted, session && std::strcmp(session, "wayland") == 0));
      return;
    }
    case SettingsPane::InputMonitoring: explain(shortcut_help(granted)); return;
  }
}

QMessageBox* PermissionHelp::window() const { return box_.data(); }

void PermissionHelp::explain(const QString& paragraph) {
  if (!box_ || !box_->isVisible()) {
    // A closed window starts over; an open one collects what else was asked for.
    if (box_) box_->deleteLater();
    paragraphs_.clear();
    box_ = new QMessageBox();
    box_->setObjectName(QStringLiteral("permission-help"));
    box_->setAttribute(Qt::WA_DeleteOnClose, true);
    box_->setWindowTitle(QString::fromLatin1(kAppName));
    box_->setIcon(QMessageBox::Information);
    box_->setTextFormat(Qt::PlainText);
    box_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box_->setStandardButtons(QMessageBox::Ok);
    box_->setWindowModality(Qt::NonModal);
  }
  if (!paragraphs_.contains(paragraph)) paragraphs_.append(paragraph);
  box_->setText(paragraphs_.join(QStringLiteral("\n\n")));
  box_->show();
  box_->raise();
  box_->activateWindow();
}

}  // namespace mirvo::ui
