#pragma once
// The onboarding window's view model: which page is shown, how a new snapshot moves it,
// what the page buttons do, and the element tree of every page.
#include <cstdint>
#include <optional>
#include <string>

#include "core/command.h"
#include "core/onboarding_snapshot.h"
#include "element.h"

namespace mirvo::view {

enum class OnboardingStep : std::uint8_t { Welcome, Account, Permissions, Test, Ready };

inline constexpr int kOnboardingWidth = 560;
inline constexpr int kOnboardingHeight = 520;

// Onboarding colours.
inline constexpr Rgba kWindowBackground = rgba(0xF8F6F1FF);
inline constexpr Rgba kDefaultText = rgba(0x171717FF);
inline constexpr Rgba kSecondaryText = rgba(0x525252FF);
inline constexpr Rgba kEyebrowText = rgba(0x737373FF);
inline constexpr Rgba kStatusMessageText = rgba(0x404040FF);
inline constexpr Rgba kCardBorder = rgba(0xDFD8CBFF);
inline constexpr Rgba kSecondaryButtonBorder = rgba(0xC9C0B2FF);
inline constexpr Rgba kPrimaryBackground = rgba(0x171717FF);
inline constexpr Rgba kPrimaryText = rgba(0xFFFFFFFF);
inline constexpr Rgba kStatusMessageBackground = rgba(0xFFFFFFFF);
inline constexpr Rgba kToneColour[3] = {rgba(0x16A34AFF), rgba(0xDC2626FF), rgba(0xD97706FF)};

inline constexpr float kSmallText = 0.75f * kRem;
inline constexpr float kBodyText = 0.875f * kRem;
inline constexpr float kTitleText = 1.25f * kRem;

bool all_permissions_granted(const OnboardingSnapshot& snapshot);
// Signed in to the platform, or the user's own transcription server set up: the account
// step is done.
bool account_ready(const OnboardingSnapshot& snapshot);
// Everything granted and a trigger that can be read: the test dictation can work (the
// permissions page's "Continuar" moves on).
bool ready_to_test(const OnboardingSnapshot& snapshot);
// Ready to test, and every mechanism is the direct one: no text left on the clipboard, no
// compositor binding that cannot be checked. Only then does the permissions page move on by
// itself (or a new window skip it): otherwise the user reads its rows first.
bool permissions_settled(const OnboardingSnapshot& snapshot);
// The desktop's global shortcut delivers the trigger but the user has chosen no key for it.
bool portal_shortcut_without_key(const OnboardingSnapshot& snapshot);
// The page a new window starts on.
OnboardingStep first_step(const OnboardingSnapshot& snapshot);

// What a click on a page button asks for: a command to send, or nothing (the page moved).
struct PageButtonOutcome {
  std::optional<AppCommand> send;
  bool page_changed = false;
};

class OnboardingView {
 public:
  explicit OnboardingView(OnboardingSnapshot snapshot);

  // Stores the snapshot and moves the page forward when it allows.
  void update_snapshot(OnboardingSnapshot snapshot);
  PageButtonOutcome press(PageButton button);

  const OnboardingSnapshot& snapshot() const { return snapshot_; }
  OnboardingStep step() const { return step_; }

  // The whole window content for the current page.
  Element render() const;

 private:
  OnboardingSnapshot snapshot_;
  OnboardingStep step_;
};

// Building blocks.
Element step_card(std::string number, std::string title, std::string description);
Element status_line(std::string label, std::string detail, int tone);
// The row's button opens the matching settings (`kSettingsButton`) or explains what is
// missing and how to fix it (`kExplainButton`).
inline constexpr const char* kSettingsButton = "Abrir Ajustes";
inline constexpr const char* kExplainButton = "Como liberar";
// The account page's way around the platform: opens the transcription engine settings.
inline constexpr const char* kOwnServerButton = "Usar meu próprio servidor";
inline constexpr const char* kOwnServerConfigured = "Servidor próprio configurado";
// Records a new shortcut when Fn cannot be read.
inline constexpr const char* kRecordShortcutButton = "Gravar atalho";
// Below the status line: `state`, or when empty the tone's word ("Liberado"...).
Element permission_row(std::string title, std::string description, int tone, AppCommand command,
                       std::string button_label = kSettingsButton, std::string state = {});

// The desktop's global shortcut, as the desktop's shortcut settings list it.
inline constexpr const char* kPortalShortcutName = "Ditar (segure para falar)";
inline constexpr const char* kPortalShortcutDescription =
    "Pelo atalho global do desktop, escolhido ou confirmado nas configurações de atalhos "
    "dele. Sem Fn e sem cancelar com outra tecla.";
inline constexpr const char* kChooseInDesktop = "Escolha a tecla nos atalhos do desktop";

// A permission row's words and tone as the permissions page shows them.
struct PermissionRowText {
  std::string description;
  int tone = 0;
  std::string state;  // empty: the tone's word
  bool operator==(const PermissionRowText&) const = default;
};
// The rows "Digitar no app ativo" and "Ler o atalho": the permission on X11, the mechanism
// in use in a Wayland session.
PermissionRowText typing_row(const OnboardingSnapshot& snapshot);
PermissionRowText shortcut_row(const OnboardingSnapshot& snapshot);
Element status_message(std::string content);
Element command_button(std::string label, AppCommand command, bool primary);
Element page_button(std::string label, PageButton button, bool primary);

}  // namespace mirvo::view
