/*
 * Streams 16-bit samples into a WAV file whose length is unknown until the end. `create` writes a
 * header announcing zero data bytes, `append` puts the samples behind it and counts their bytes,
 * and `finish` overwrites the header from that count.
 */
#include "wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/error_text.h"
#include "base/io.h"
#include "base/wav_header.h"

namespace mirvo::linux_backend {

Result<WavFile> WavFile::create(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(posix_error("creating " + path.string(), errno));
  ::fchmod(fd.get(), 0600);  // whatever the umask says
  const auto h = mono_pcm16_wav_header(kRecordingRate, 0);
  if (auto written = write_all(fd.get(), h.data(), h.size()); !written) {
    ::unlink(path.c_str());
    return fail("writing " + path.string() + ": " + written.error());
  }
  return WavFile(std::move(fd));
}

bool WavFile::append(std::span<const std::int16_t> samples) {
  if (!fd_ || failed_) return false;
  // Data bytes must fit the header's 32-bit sizes (about 37 hours at 16 kHz).
  if (data_bytes_ + samples.size_bytes() > kMaxWavDataBytes) return !(failed_ = true);
  // The buffer holds 2048 samples, so a span of 5000 goes out as blocks of 2048, 2048 and 904.
  unsigned char buffer[4096];
  constexpr std::size_t kPerBuffer = sizeof buffer / 2;
  for (std::size_t i = 0; i < samples.size(); i += kPerBuffer) {
    const auto block = samples.subspan(i, std::min(kPerBuffer, samples.size() - i));
    encode_pcm16_le(block, buffer);
    if (!write_all(fd_.get(), buffer, block.size_bytes())) return !(failed_ = true);
    // Counted after the whole block went out, so when a later write fails the final header still
    // covers just the complete blocks.
    data_bytes_ += block.size_bytes();
  }
  return true;
}

void WavFile::finish() {
  if (!fd_) return;
  const auto h = mono_pcm16_wav_header(kRecordingRate, static_cast<std::uint32_t>(data_bytes_));
  if (::pwrite(fd_.get(), h.data(), h.size(), 0) != static_cast<ssize_t>(h.size())) {
    failed_ = true;
  }
  fd_.reset();
}

}  // namespace mirvo::linux_backend
