#pragma once
// Reading 16-bit integer PCM WAV files block by block. libsndfile decodes the
// container; the data chunk's declared size is read from the RIFF headers as
// well, because libsndfile quietly shortens a truncated data chunk to what
// the file holds and drops a trailing incomplete frame, and both must be
// reported instead.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "audio_processing/audio_processing.h"

namespace mirvo::audio {

class WavReader {
 public:
  WavReader() = default;  // reads nothing; assign an opened reader

  // Opens `path` and checks, in this order: that it is a WAV file the reader
  // understands (Wav), 16-bit integer samples, channels, sample rate
  // (UnsupportedFormat), a data chunk as long as declared (Wav), and whole
  // sample frames (UnsupportedFormat).
  static AudioResult<WavReader> open(const std::filesystem::path& path);

  std::uint16_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint64_t frames() const { return frames_; }

  // Reads the next frames, interleaved, into `buffer` (a multiple of the
  // channel count); returns the frames read, 0 at the end of the data.
  AudioResult<std::size_t> read(std::span<std::int16_t> buffer);

 private:
  struct SndfileCloser {
    void operator()(void* handle) const;
  };

  std::unique_ptr<void, SndfileCloser> handle_;
  std::uint16_t channels_ = 0;
  std::uint32_t sample_rate_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t frames_read_ = 0;
};

// What the RIFF headers declare, read without libsndfile.
struct RiffLayout {
  bool has_format = false;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  bool has_data = false;
  std::uint64_t data_offset = 0;
  std::uint64_t data_size = 0;  // as declared
  std::uint64_t file_size = 0;
};

RiffLayout read_riff_layout(const std::filesystem::path& path);

}  // namespace mirvo::audio
