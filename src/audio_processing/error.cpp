/*
 * Each factory fills only the fields its kind uses and leaves the rest zero or empty, so the
 * defaulted equality never sees stale values; the text functions switch on the kind.
 */
#include "audio_processing/error.h"

#include <utility>

namespace mirvo::audio {

AudioProcessingError AudioProcessingError::no_speech() {
  return AudioProcessingError{Kind::NoSpeech, 0, 0, {}};
}

AudioProcessingError AudioProcessingError::too_long(std::uint64_t duration_ms,
                                                    std::uint64_t max_ms) {
  return AudioProcessingError{Kind::TooLong, duration_ms, max_ms, {}};
}

AudioProcessingError AudioProcessingError::unsupported_format(std::string message) {
  return AudioProcessingError{Kind::UnsupportedFormat, 0, 0, std::move(message)};
}

AudioProcessingError AudioProcessingError::wav(std::string message) {
  return AudioProcessingError{Kind::Wav, 0, 0, std::move(message)};
}

std::string AudioProcessingError::display_text() const {
  switch (kind) {
    case Kind::NoSpeech: return "no speech detected";
    case Kind::TooLong:
      // Built on each call from the stored numbers: too_long(5000, 4000) gives "recording is too
      // long: 5000ms exceeds 4000ms".
      return "recording is too long: " + std::to_string(duration_ms) + "ms exceeds " +
             std::to_string(max_ms) + "ms";
    case Kind::UnsupportedFormat:
    case Kind::Wav: return message;
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new kind lacks its case.
  return message;
}

// Returns string literals, which stay valid for the whole run and must not be freed.
const char* kind_name(AudioProcessingError::Kind kind) {
  switch (kind) {
    case AudioProcessingError::Kind::NoSpeech: return "NoSpeech";
    case AudioProcessingError::Kind::TooLong: return "TooLong";
    case AudioProcessingError::Kind::UnsupportedFormat: return "UnsupportedFormat";
    case AudioProcessingError::Kind::Wav: return "Wav";
  }
  return "Wav";
}

}  // namespace mirvo::audio
