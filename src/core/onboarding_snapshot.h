#pragma once
// What the onboarding window shows about the user's progress; built afresh each time.
#include <cstdint>
#include <optional>
#include <string>

#include "platform.h"

namespace mirvo {

enum class PermissionState : std::uint8_t { Granted, Denied, NotDetermined };

struct OnboardingSnapshot {
  std::string trigger_label;
  // The trigger as the user knows it ("Fn", "Control+Espaço"); the label when empty.
  std::string trigger_name;
  std::string status_text;
  std::optional<std::string> user_email;
  bool logged_in = false;
  // An engine of the user's own is set up: dictating needs no platform account.
  bool engine_configured = false;
  bool onboarding_completed = false;
  PermissionState microphone = PermissionState::NotDetermined;
  bool accessibility_missing = true;
  bool input_monitoring_missing = true;
  // How text and the shortcut travel in this session; the rows above name the mechanism
  // when it is not the key events and key tap the two permissions cover.
  InputMechanisms mechanisms;
  // The trigger is Fn but no keyboard this session can read reports Fn: a shortcut must be
  // recorded before dictating works.
  bool fn_unreadable = false;
  // The next key pressed becomes the shortcut.
  bool capturing_shortcut = false;

  bool operator==(const OnboardingSnapshot&) const = default;
};

inline PermissionState permission_state(MicrophoneAccess access) {
  switch (access) {
    case MicrophoneAccess::Authorized: return PermissionState::Granted;
    case MicrophoneAccess::Restricted:
    case MicrophoneAccess::Denied: return PermissionState::Denied;
    case MicrophoneAccess::NotDetermined: break;
  }
  return PermissionState::NotDetermined;
}

}  // namespace mirvo
