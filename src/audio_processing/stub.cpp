// Temporary definitions so that users of the header can link while the
// implementation lands.
#include "audio_processing/audio_processing.h"

namespace mirvo::audio {

// The path goes unread and the failure comes back inside the result, so a caller takes its
// ordinary error branch. The two writers below answer the same way and create no file.
AudioResult<PreparedAudio> prepare_wav_for_transcription(const std::filesystem::path&) {
  return mirvo::Unexpected(AudioProcessingError::wav("not implemented yet"));
}
AudioStatus write_mono_pcm16(const std::filesystem::path&, std::span<const std::int16_t>) {
  return mirvo::Unexpected(AudioProcessingError::wav("not implemented yet"));
}
AudioStatus create_mono_pcm16(const std::filesystem::path&, std::span<const std::int16_t>) {
  return mirvo::Unexpected(AudioProcessingError::wav("not implemented yet"));
}
std::filesystem::path temporary_path(const std::filesystem::path& input, std::string_view) {
  return input;
}
// An empty list for any text, just as the merge below gives an empty string for any list.
std::vector<TokenSpan> token_spans(std::string_view) { return {}; }
std::string merge_transcription_chunks(const std::vector<std::string>&) { return {}; }

}  // namespace mirvo::audio
