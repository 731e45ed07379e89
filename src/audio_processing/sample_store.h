#pragma once
// The 16 kHz samples of a recording between the two passes of preparation: written
// once as they are computed, then read back range by range. They live in an unnamed
// temporary file next to the recording (so memory does not grow with the recording's
// length), or in memory when no such file can be made there.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "audio_processing/audio_processing.h"

namespace mirvo::audio {

class SampleStore {
 public:
  explicit SampleStore(const std::filesystem::path& input);
  ~SampleStore();
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;

  AudioStatus append(std::span<const std::int16_t> samples);
  std::uint64_t size() const { return size_; }

  // Samples [first, first + out.size()) into `out`.
  AudioStatus read(std::uint64_t first, std::span<std::int16_t> out) const;

 private:
  int fd_ = -1;
  std::vector<std::int16_t> memory_;  // when there is no file
  std::uint64_t size_ = 0;
};

}  // namespace mirvo::audio
