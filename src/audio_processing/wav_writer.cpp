// Canonical 16 kHz mono PCM16 WAV files: a 44-byte header, then the samples.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "audio_processing/audio_processing.h"
#include "audio_processing/steps.h"
#include "base/error_text.h"
#include "base/fd.h"
#include "base/io.h"

namespace mirvo::audio {
namespace {

constexpr std::size_t kHeaderBytes = 44;
constexpr std::size_t kBufferBytes = 1 << 16;

void put_u16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put_u32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::array<unsigned char, kHeaderBytes> header_for(std::uint32_t data_bytes) {
  std::array<unsigned char, kHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put_u32(h.data() + 4, 36 + data_bytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_u32(h.data() + 16, 16);                // fmt chunk size
  put_u16(h.data() + 20, 1);                 // integer PCM
  put_u16(h.data() + 22, 1);                 // channels
  put_u32(h.data() + 24, kOutputRate);       // samples per second
  put_u32(h.data() + 28, kOutputRate * 2);   // bytes per second
  put_u16(h.data() + 32, 2);                 // block align
  put_u16(h.data() + 34, 16);                // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, data_bytes);
  return h;
}

// Writes the header and the samples (little-endian) through a buffer, then
// closes the descriptor, reporting any failure.
AudioStatus write_contents(UniqueFd& fd, const std::filesystem::path& path,
                           std::span<const std::int16_t> samples) {
  constexpr std::uint64_t kMaxSamples = (0xFFFFFFFFull - 36) / 2;
  if (samples.size() > kMaxSamples) {
    return mirvo::Unexpected(
        AudioProcessingError::wav("writing " + path.string() + ": too many samples for a WAV file"));
  }
  std::vector<unsigned char> buffer;
  buffer.reserve(kBufferBytes);
  const auto header = header_for(static_cast<std::uint32_t>(samples.size() * 2));
  buffer.insert(buffer.end(), header.begin(), header.end());
  std::size_t next = 0;
  while (true) {
    const std::size_t room = (kBufferBytes - buffer.size()) / 2;
    const std::size_t count = std::min(room, samples.size() - next);
    for (std::size_t k = 0; k < count; ++k) {
      const auto v = static_cast<std::uint16_t>(samples[next + k]);
      buffer.push_back(static_cast<unsigned char>(v));
      buffer.push_back(static_cast<unsigned char>(v >> 8));
    }
    next += count;
    if (auto written = write_all(fd.get(), buffer.data(), buffer.size()); !written) {
      return mirvo::Unexpected(
          AudioProcessingError::wav("writing " + path.string() + ": " + written.error()));
    }
    buffer.clear();
    if (next == samples.size()) break;
  }
  if (::close(fd.release()) != 0) {
    return mirvo::Unexpected(
        AudioProcessingError::wav(posix_error("closing " + path.string(), errno)));
  }
  return {};
}

}  // namespace

AudioStatus write_mono_pcm16(const std::filesystem::path& path,
                             std::span<const std::int16_t> samples) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) {
    return mirvo::Unexpected(
        AudioProcessingError::wav(posix_error("creating " + path.string(), errno)));
  }
  return write_contents(fd, path, samples);
}

AudioStatus create_mono_pcm16(const std::filesystem::path& path,
                              std::span<const std::int16_t> samples) {
  // O_EXCL refuses any existing name, symbolic links included (dangling ones
  // too); O_NOFOLLOW says the same for the last component.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    return mirvo::Unexpected(
        AudioProcessingError::wav(posix_error("creating " + path.string(), errno)));
  }
  auto written = write_contents(fd, path, samples);
  if (!written) ::unlink(path.c_str());  // ours, and only part of the audio
  return written;
}

}  // namespace mirvo::audio
