#pragma once
// The modal question asked before a browser login starts.
#include "core/platform.h"

namespace mirvo::ui {

inline constexpr const char* kLoginMessage = "Faça login no navegador";
inline constexpr const char* kLoginInformative =
    "Para usar o Mirvo, entre na sua conta pela plataforma web. Depois do login, o app se "
    "conecta automaticamente.";
inline constexpr const char* kLoginAccept = "Fazer login no navegador";
inline constexpr const char* kLoginDecline = "Agora não";

// Shows the dialog in front of every other window and waits for the answer (the event loop
// keeps running meanwhile). True exactly when the user chose the first button.
bool should_start_browser_login();

class QtLoginDialog final : public LoginDialog {
 public:
  bool should_start_browser_login() override { return ui::should_start_browser_login(); }
};

}  // namespace mirvo::ui
