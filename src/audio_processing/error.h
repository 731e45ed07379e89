#pragma once
// The errors of the audio processing library, each with a fixed display text.
#include <cstdint>
#include <string>

namespace mirvo::audio {

struct AudioProcessingError {
  enum class Kind { NoSpeech, TooLong, UnsupportedFormat, Wav };

  Kind kind = Kind::Wav;
  std::uint64_t duration_ms = 0;  // TooLong
  std::uint64_t max_ms = 0;       // TooLong
  std::string message;            // UnsupportedFormat, Wav

  static AudioProcessingError no_speech();
  static AudioProcessingError too_long(std::uint64_t duration_ms, std::uint64_t max_ms);
  static AudioProcessingError unsupported_format(std::string message);
  static AudioProcessingError wav(std::string message);

  // "no speech detected", "recording is too long: {d}ms exceeds {m}ms", or the
  // carried message.
  std::string display_text() const;

  bool operator==(const AudioProcessingError&) const = default;
};

// "NoSpeech", "TooLong", "UnsupportedFormat" or "Wav".
const char* kind_name(AudioProcessingError::Kind kind);

}  // namespace mirvo::audio
