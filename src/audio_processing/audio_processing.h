#pragma once
// The audio processing library: turns a recording into the 16 kHz mono 16-bit
// PCM file(s) the transcription service takes, and joins chunk transcripts.
// Pure computation plus file input and output: no state between calls, no
// threads, no logging. Errors are values.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio_processing/error.h"
#include "audio_processing/merge.h"
#include "base/result.h"

namespace mirvo::audio {

// One chunk file of a long recording. The file belongs to whoever receives
// the chunk (the transcription client deletes it after use).
struct AudioChunk {
  std::filesystem::path path;
  std::uint64_t index = 0;     // counted from 1
  std::uint64_t start_ms = 0;  // position in the processed audio
  std::uint64_t end_ms = 0;
};

// The two forms of a successful preparation (see PreparedAudio).
struct PreparedSingle {
  std::filesystem::path path;
  // true: `path` is the caller's own input file and must not be deleted;
  // false: a temporary file made here, deleted by the caller after use.
  bool is_input_file = false;
};

struct PreparedChunked {
  std::vector<AudioChunk> chunks;  // in order of index
  std::uint64_t processed_duration_ms = 0;
};

// The successful result of preparation: one file, or overlapping chunks.
// The measurements are the same for both forms.
struct PreparedAudio {
  using Single = PreparedSingle;
  using Chunked = PreparedChunked;

  std::variant<Single, Chunked> form;

  std::uint64_t input_samples = 0;      // mono frames at the input rate
  std::uint64_t processed_samples = 0;  // 16 kHz samples after trimming
  std::uint64_t input_duration_ms = 0;
  std::uint64_t speech_samples = 0;
  std::uint64_t speech_segments = 0;
  std::uint64_t shortened_gaps = 0;
  std::uint32_t sample_rate = 16000;
  float noise_floor_db = 0.0f;
  float speech_threshold_db = 0.0f;
  std::uint16_t channels = 0;  // of the input file

  const Single* single() const { return std::get_if<Single>(&form); }
  const Chunked* chunked() const { return std::get_if<Chunked>(&form); }
};

template <typename T>
using AudioResult = mirvo::Result<T, AudioProcessingError>;
using AudioStatus = mirvo::Result<void, AudioProcessingError>;

// Reads, checks, converts, trims and (for long audio) chunks the WAV file at
// `input`. The input file is never changed or deleted.
AudioResult<PreparedAudio> prepare_wav_for_transcription(const std::filesystem::path& input);

// Writes a canonical 44-byte-header 16 kHz mono PCM16 WAV file, creating or
// truncating `path` (new files get mode 0600). Any failure is a `Wav` error.
AudioStatus write_mono_pcm16(const std::filesystem::path& path,
                             std::span<const std::int16_t> samples);

// Same file format, but the file must not exist yet: it is created with mode
// 0600 and never opens an existing file or follows a symbolic link at that
// name. Used for the temporary files next to the recording, whose directory
// may be shared with other users. A file this call created is removed again
// when writing it fails.
AudioStatus create_mono_pcm16(const std::filesystem::path& path,
                              std::span<const std::int16_t> samples);

// The samples of a file being written, block by block: each call gives the next
// block (an empty block before the announced count is reached is an error).
using SampleSource = std::function<AudioResult<std::span<const std::int16_t>>()>;

// create_mono_pcm16 for `total` samples that arrive from `source`.
AudioStatus create_mono_pcm16(const std::filesystem::path& path, std::uint64_t total,
                              const SampleSource& source);

// A sibling of `input` named "{stem}.{label}-{pid}-{nanos}.wav".
std::filesystem::path temporary_path(const std::filesystem::path& input, std::string_view label);

}  // namespace mirvo::audio
