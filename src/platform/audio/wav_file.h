#pragma once
// A 16 kHz mono 16-bit PCM WAV file written as samples arrive, its header finished on close.
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/fd.h"
#include "core/result.h"

namespace mirvo::linux_backend {

inline constexpr std::uint32_t kRecordingRate = 16000;

class WavFile {
 public:
  // Creates the file with mode 0600. The temporary directory is shared with other users:
  // the file must not exist yet and `path` must not be a symbolic link.
  static Result<WavFile> create(const std::filesystem::path& path);

  WavFile(WavFile&&) noexcept = default;
  WavFile& operator=(WavFile&&) noexcept = default;
  ~WavFile() { finish(); }

  // False once a write failed (disk full); later samples are dropped.
  bool append(std::span<const std::int16_t> samples);
  // Writes the final sizes into the header and closes the file. Idempotent.
  void finish();
  std::uint64_t samples_written() const { return data_bytes_ / 2; }

 private:
  explicit WavFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  std::uint64_t data_bytes_ = 0;
  bool failed_ = false;
};

}  // namespace mirvo::linux_backend
