/*
 * Walks the chunks of a RIFF or big-endian RIFX file and records the declared format and where the
 * audio data lies, without touching the samples. No error is reported: on failure the layout goes
 * back with whatever was filled in so far, so has_format and has_data tell what was found. The
 * walk ends at the first data chunk, so a format chunk placed after it is not seen.
 */
#include <cstdio>
#include <cstring>
#include <memory>

#include "audio_processing/wav_reader.h"

namespace mirvo::audio {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Each byte is widened before its shift, so a top byte of 0x80 or more cannot reach the sign bit
// of an int. Little-endian 80 3E 00 00 gives 16000.
std::uint32_t u32(const unsigned char* p, bool big_endian) {
  if (big_endian) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
  }
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
         p[0];
}

std::uint16_t u16(const unsigned char* p, bool big_endian) {
  return big_endian ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
                    : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}

}  // namespace

RiffLayout read_riff_layout(const std::filesystem::path& path) {
  RiffLayout layout;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return layout;
  if (fseeko(file.get(), 0, SEEK_END) != 0) return layout;
  const off_t size = ftello(file.get());
  if (size < 0 || fseeko(file.get(), 0, SEEK_SET) != 0) return layout;
  layout.file_size = static_cast<std::uint64_t>(size);

  unsigned char header[12];
  if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) return layout;
  const bool big_endian = std::memcmp(header, "RIFX", 4) == 0;
  if ((!big_endian && std::memcmp(header, "RIFF", 4) != 0) ||
      std::memcmp(header + 8, "WAVE", 4) != 0) {
    return layout;
  }
  std::uint64_t position = sizeof header;
  unsigned char chunk[8];
  // Every turn seeks to `position` afresh, so bytes read from a format body do not disturb the
  // walk. A 16-byte format chunk at 12 puts the next header at 12 + 8 + 16 = 36.
  while (position + sizeof chunk <= layout.file_size) {
    if (fseeko(file.get(), static_cast<off_t>(position), SEEK_SET) != 0 ||
        std::fread(chunk, 1, sizeof chunk, file.get()) != sizeof chunk) {
      break;
    }
    const std::uint64_t chunk_size = u32(chunk + 4, big_endian);
    const std::uint64_t body = position + sizeof chunk;
    if (std::memcmp(chunk, "data", 4) == 0) {
      layout.has_data = true;
      layout.data_offset = body;
      // The size as the header declares it, not compared with file_size here.
      layout.data_size = chunk_size;
      break;
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0 && chunk_size >= 8) {
      unsigned char format[8];
      if (std::fread(format, 1, sizeof format, file.get()) == sizeof format) {
        layout.has_format = true;
        layout.channels = u16(format + 2, big_endian);
        layout.sample_rate = u32(format + 4, big_endian);
      }
    }
    // Chunk bodies are padded to an even length.
    position = body + chunk_size + (chunk_size & 1);
  }
  return layout;
}

}  // namespace mirvo::audio
