#pragma once
// The one error type of the transcription client, and the text the user sees for it.
#include <string>
#include <utility>

#include "core/result.h"

namespace mirvo::cloud {

class TranscriptionError {
 public:
  enum class Kind { LoginExpired, PlanRequired, NoSpeech, AudioTooLong, Message };

  TranscriptionError() = default;  // an empty Message; Result<void, E> needs a default
  static TranscriptionError login_expired() { return TranscriptionError(Kind::LoginExpired, {}); }
  static TranscriptionError plan_required() { return TranscriptionError(Kind::PlanRequired, {}); }
  static TranscriptionError no_speech() { return TranscriptionError(Kind::NoSpeech, {}); }
  static TranscriptionError audio_too_long() { return TranscriptionError(Kind::AudioTooLong, {}); }
  static TranscriptionError message(std::string text) {
    return TranscriptionError(Kind::Message, std::move(text));
  }

  Kind kind() const { return kind_; }
  // The carried text of a Message; empty for the other kinds.
  const std::string& text() const { return text_; }
  // Portuguese fixed texts; a Message passes its own text through unchanged.
  std::string user_message() const;

  bool operator==(const TranscriptionError&) const = default;

 private:
  TranscriptionError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::Message;
  std::string text_;
};

template <typename T>
using TranscriptionResult = Result<T, TranscriptionError>;

// Shorthand for returning an error from a function whose result is a TranscriptionResult.
inline Unexpected<TranscriptionError> failed(TranscriptionError error) {
  return Unexpected<TranscriptionError>(std::move(error));
}

}  // namespace mirvo::cloud
