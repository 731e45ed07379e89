/*
 * Walks the chunks of a RIFF/WAVE byte string and collects the format fields and the amount of
 * audio data. It stops at the first data chunk, and parsed becomes true only there, after a format
 * chunk was read. On any earlier exit the caller gets parsed as false, possibly with some fields
 * already filled in.
 */
#include "wav_info.h"

#include <algorithm>

namespace mirvo::platform_server {

namespace {

// Reads four bytes, lowest first: 80 3E 00 00 gives 0x3E80, which is 16000. The caller must have
// checked that they exist. The unsigned char casts keep high bytes from being sign-extended.
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

WavInfo inspect_wav(std::string_view bytes) {
  WavInfo info;
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return info;
  }
  bool have_format = false;
  std::size_t at = 12;
  // Enough bytes for the id and size of another chunk must be left.
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    const std::uint64_t size = le32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      // Only the first 16 bytes of the body are read; a longer format chunk is skipped by its
      // stated size.
      if (size < 16 || body + 16 > bytes.size()) return info;
      info.format = le16(bytes, body);
      info.channels = le16(bytes, body + 2);
      info.sample_rate = le32(bytes, body + 4);
      info.bits_per_sample = le16(bytes, body + 14);
      have_format = true;
    } else if (id == "data") {
      if (!have_format) return info;
      // A writer that never patched the size (streaming) leaves 0 or 0xFFFFFFFF: count
      // what actually arrived.
      const std::uint64_t available = bytes.size() - body;
      // A stated size larger than the upload is cut to what arrived.
      info.data_bytes = (size == 0 || size == 0xFFFFFFFFu) ? available : std::min(size, available);
      info.parsed = true;
      return info;
    }
    // With size 5 the next chunk starts 6 bytes after body.
    at = body + static_cast<std::size_t>(size) + (size & 1);  // chunks are word-aligned
  }
  return info;
}

}  // namespace mirvo::platform_server
