#include "wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error_text.h"
#include "base/io.h"

namespace mirvo::linux_backend {

namespace {

void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

void header(unsigned char* h, std::uint32_t data_bytes) {
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);  // PCM
  put16(h + 22, 1);  // mono
  put32(h + 24, kRecordingRate);
  put32(h + 28, kRecordingRate * 2);
  put16(h + 32, 2);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data_bytes);
}

}  // namespace

Result<WavFile> WavFile::create(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(posix_error("creating " + path.string(), errno));
  ::fchmod(fd.get(), 0600);  // whatever the umask says
  unsigned char h[44];
  header(h, 0);
  if (auto written = write_all(fd.get(), h, sizeof h); !written) {
    ::unlink(path.c_str());
    return fail("writing " + path.string() + ": " + written.error());
  }
  return WavFile(std::move(fd));
}

bool WavFile::append(std::span<const std::int16_t> samples) {
  if (!fd_ || failed_) return false;
  // Data bytes must fit the header's 32-bit sizes (about 37 hours at 16 kHz).
  if (data_bytes_ + samples.size_bytes() > 0xFFFFFFFFull - 36) return !(failed_ = true);
  unsigned char buffer[4096];
  std::size_t i = 0;
  while (i < samples.size()) {
    std::size_t n = 0;
    for (; i < samples.size() && n + 2 <= sizeof buffer; ++i, n += 2) {
      put16(buffer + n, static_cast<std::uint16_t>(samples[i]));
    }
    if (!write_all(fd_.get(), buffer, n)) return !(failed_ = true);
    data_bytes_ += n;
  }
  return true;
}

void WavFile::finish() {
  if (!fd_) return;
  unsigned char h[44];
  header(h, static_cast<std::uint32_t>(data_bytes_));
  if (::pwrite(fd_.get(), h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) failed_ = true;
  fd_.reset();
}

}  // namespace mirvo::linux_backend
