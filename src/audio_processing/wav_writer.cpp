// Canonical 16 kHz mono PCM16 WAV files: a 44-byte header, then the samples.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "audio_processing/audio_processing.h"
#include "audio_processing/steps.h"
#include "base/error_text.h"
#include "base/fd.h"
#include "base/io.h"
#include "base/wav_header.h"

namespace mirvo::audio {
namespace {

constexpr std::size_t kBufferBytes = 1 << 16;

// Writes the header and the samples (little-endian) through a buffer, then
// closes the descriptor, reporting any failure.
AudioStatus write_contents(UniqueFd& fd, const std::filesystem::path& path,
                           std::span<const std::int16_t> samples) {
  constexpr std::uint64_t kMaxSamples = kMaxWavDataBytes / 2;
  if (samples.size() > kMaxSamples) {
    return mirvo::Unexpected(
        AudioProcessingError::wav("writing " + path.string() + ": too many samples for a WAV file"));
  }
  std::vector<unsigned char> buffer;
  buffer.reserve(kBufferBytes);
  const auto header =
      mono_pcm16_wav_header(kOutputRate, static_cast<std::uint32_t>(samples.size() * 2));
  buffer.insert(buffer.end(), header.begin(), header.end());
  std::size_t next = 0;
  while (true) {
    const std::size_t room = (kBufferBytes - buffer.size()) / 2;
    const std::size_t count = std::min(room, samples.size() - next);
    const std::size_t at = buffer.size();
    buffer.resize(at + count * 2);
    encode_pcm16_le(samples.subspan(next, count), buffer.data() + at);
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
