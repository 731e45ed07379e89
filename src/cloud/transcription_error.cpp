/*
 * Turns an error's kind into the sentence the user reads. The switch has no default, so a compiler
 * can warn about a kind left out.
 */
#include "transcription_error.h"

namespace mirvo::cloud {

std::string TranscriptionError::user_message() const {
  switch (kind_) {
    case Kind::LoginExpired: return "Login expirado. Entre novamente.";
    case Kind::PlanRequired: return "Plano necessário para transcrever.";
    case Kind::NoSpeech: return "Nenhuma fala detectada.";
    case Kind::AudioTooLong: return "Áudio maior que 30 minutos.";
    case Kind::Message: return text_;
  }
  return text_;
}

}  // namespace mirvo::cloud
