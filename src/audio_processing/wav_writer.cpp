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

// 65536 bytes, an even number, so once the header has gone out a full buffer holds exactly 32768
// samples.
constexpr std::size_t kBufferBytes = 1 << 16;

// Writes the header and `total` samples (little-endian), taken from `source` block by
// block, through a buffer, then closes the descriptor, reporting any failure.
AudioStatus write_contents(UniqueFd& fd, const std::filesystem::path& path, std::uint64_t total,
                           const SampleSource& source) {
  // This check comes before the header is built, because there the byte count is narrowed to 32
  // bits.
  constexpr std::uint64_t kMaxSamples = kMaxWavDataBytes / 2;
  if (total > kMaxSamples) {
    return mirvo::Unexpected(AudioProcessingError::wav("writing " + path.string() +
                                                       ": too many samples for a WAV file"));
  }
  std::vector<unsigned char> buffer;
  buffer.reserve(kBufferBytes);
  // The header states the final size before a sample has been fetched, so exactly `total` samples
  // must follow.
  const auto header = mono_pcm16_wav_header(kOutputRate, static_cast<std::uint32_t>(total * 2));
  buffer.insert(buffer.end(), header.begin(), header.end());
  std::uint64_t written = 0;
  std::span<const std::int16_t> block;
  while (true) {
    // A new block is fetched once the previous one is used up, so the source may reuse its memory
    // from one call to the next. With a total of 0 the source is not called and the file is the
    // header alone.
    if (block.empty() && written < total) {
      auto next = source();
      if (!next) return mirvo::Unexpected(std::move(next).error());
      // Samples beyond the total are cut off; an empty block while some are still owed is an
      // error, as the header would promise too much.
      block = next->first(std::min<std::uint64_t>(next->size(), total - written));
      if (block.empty()) {
        return mirvo::Unexpected(
            AudioProcessingError::wav("writing " + path.string() + ": samples ended early"));
      }
    }
    // The first round has 44 header bytes in the buffer, leaving (65536 - 44) / 2 = 32746 samples;
    // later full rounds take 32768. For 50000 samples in one block that makes two writes, with
    // 32746 and 17254 samples.
    const std::size_t room = (kBufferBytes - buffer.size()) / 2;
    const std::size_t count = std::min(room, block.size());
    const std::size_t at = buffer.size();
    buffer.resize(at + count * 2);
    encode_pcm16_le(block.first(count), buffer.data() + at);
    block = block.subspan(count);
    written += count;
    const bool done = written == total;
    // Flushing as soon as another sample would not fit keeps the room above zero at the start of
    // each round, so the loop makes progress. Small blocks gather in the buffer until then.
    if (done || buffer.size() + 2 > kBufferBytes) {
      if (auto out = write_all(fd.get(), buffer.data(), buffer.size()); !out) {
        return mirvo::Unexpected(
            AudioProcessingError::wav("writing " + path.string() + ": " + out.error()));
      }
      buffer.clear();
    }
    if (done) break;
  }
  // Some write errors show up first at close, so its result is checked. The descriptor is released
  // beforehand, or its owner would close the same number a second time.
  if (::close(fd.release()) != 0) {
    return mirvo::Unexpected(
        AudioProcessingError::wav(posix_error("closing " + path.string(), errno)));
  }
  return {};
}

// Presents samples already in memory as a source: the whole span on the first call, an empty one
// afterwards. The span is a view, so the samples must outlive the source.
SampleSource whole(std::span<const std::int16_t> samples) {
  return [samples, given = false]() mutable -> AudioResult<std::span<const std::int16_t>> {
    if (given) return std::span<const std::int16_t>{};
    given = true;
    return samples;
  };
}

}  // namespace

AudioStatus write_mono_pcm16(const std::filesystem::path& path,
                             std::span<const std::int16_t> samples) {
  // An existing file is emptied and written over; mode 0600 applies when this call creates the
  // file, and an existing one keeps its mode.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) {
    return mirvo::Unexpected(
        AudioProcessingError::wav(posix_error("creating " + path.string(), errno)));
  }
  return write_contents(fd, path, samples.size(), whole(samples));
}

AudioStatus create_mono_pcm16(const std::filesystem::path& path,
                              std::span<const std::int16_t> samples) {
  return create_mono_pcm16(path, samples.size(), whole(samples));
}

AudioStatus create_mono_pcm16(const std::filesystem::path& path, std::uint64_t total,
                              const SampleSource& source) {
  // O_EXCL refuses any existing name, symbolic links included (dangling ones
  // too); O_NOFOLLOW says the same for the last component.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Returning here keeps the unlink below away from a file that was there before.
  if (!fd) {
    return mirvo::Unexpected(
        AudioProcessingError::wav(posix_error("creating " + path.string(), errno)));
  }
  auto written = write_contents(fd, path, total, source);
  if (!written) ::unlink(path.c_str());  // ours, and only part of the audio
  return written;
}

}  // namespace mirvo::audio
