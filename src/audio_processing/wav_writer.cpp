// Canonical 16 kHz mono PCM16 WAV files: a 44-byte header, then the samples.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "audio_processing/audio_processing.h"
#include "audio_processing/steps.h"

namespace mirvo::audio {
namespace {

constexpr std::size_t kHeaderBytes = 44;
constexpr std::size_t kBufferBytes = 1 << 16;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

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

std::string system_error(const char* action, const std::filesystem::path& path, int error) {
  return std::string(action) + " " + path.string() + ": " + std::strerror(error);
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the header and `total` samples (little-endian), taken from `source` block by
// block, through a buffer, then closes the descriptor, reporting any failure.
AudioStatus write_contents(Fd& fd, const std::filesystem::path& path, std::uint64_t total,
                           const SampleSource& source) {
  constexpr std::uint64_t kMaxSamples = (0xFFFFFFFFull - 36) / 2;
  if (total > kMaxSamples) {
    return mirvo::Unexpected(
        AudioProcessingError::wav("writing " + path.string() + ": too many samples for a WAV file"));
  }
  std::vector<unsigned char> buffer;
  buffer.reserve(kBufferBytes);
  const auto header = header_for(static_cast<std::uint32_t>(total * 2));
  buffer.insert(buffer.end(), header.begin(), header.end());
  std::uint64_t written = 0;
  std::span<const std::int16_t> block;
  while (true) {
    if (block.empty() && written < total) {
      auto next = source();
      if (!next) return mirvo::Unexpected(std::move(next).error());
      block = next->first(std::min<std::uint64_t>(next->size(), total - written));
      if (block.empty()) {
        return mirvo::Unexpected(
            AudioProcessingError::wav("writing " + path.string() + ": samples ended early"));
      }
    }
    const std::size_t room = (kBufferBytes - buffer.size()) / 2;
    const std::size_t count = std::min(room, block.size());
    const std::size_t at = buffer.size();
    buffer.resize(at + count * 2);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(buffer.data() + at, block.data(), count * 2);
    } else {
      for (std::size_t k = 0; k < count; ++k) {
        const auto v = static_cast<std::uint16_t>(block[k]);
        buffer[at + 2 * k] = static_cast<unsigned char>(v);
        buffer[at + 2 * k + 1] = static_cast<unsigned char>(v >> 8);
      }
    }
    block = block.subspan(count);
    written += count;
    const bool done = written == total;
    if (done || buffer.size() + 2 > kBufferBytes) {
      if (!write_all(fd.get(), buffer.data(), buffer.size())) {
        return mirvo::Unexpected(AudioProcessingError::wav(system_error("writing", path, errno)));
      }
      buffer.clear();
    }
    if (done) break;
  }
  if (::close(fd.release()) != 0) {
    return mirvo::Unexpected(AudioProcessingError::wav(system_error("closing", path, errno)));
  }
  return {};
}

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
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    return mirvo::Unexpected(AudioProcessingError::wav(system_error("creating", path, errno)));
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
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    return mirvo::Unexpected(AudioProcessingError::wav(system_error("creating", path, errno)));
  }
  auto written = write_contents(fd, path, total, source);
  if (!written) ::unlink(path.c_str());  // ours, and only part of the audio
  return written;
}

}  // namespace mirvo::audio
