/*
 * Lays out the 44-byte header of a mono 16-bit PCM WAV file and converts samples to the
 * little-endian order the format demands. Both write into plain bytes and do no file access, so
 * the caller joins header and samples itself.
 */
#include "base/wav_header.h"

#include <bit>
#include <cstring>

namespace mirvo {

namespace {

// Shifting picks bytes by value rather than by memory layout, so the low byte comes first on any
// host.
void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

void encode_pcm16_le(std::span<const std::int16_t> samples, unsigned char* out) {
  if constexpr (std::endian::native == std::endian::little) {
    // Memory already has the file's order here, so a block copy does. An empty span may have a
    // null pointer, which memcpy must not be given.
    if (!samples.empty()) std::memcpy(out, samples.data(), samples.size_bytes());
    return;
  }
  for (const std::int16_t sample : samples) {
    // The cast keeps the two's complement bits: -2 becomes 0xFFFE and is stored as FE FF.
    put16(out, static_cast<std::uint16_t>(sample));
    out += 2;
  }
}

std::array<unsigned char, kWavHeaderBytes> mono_pcm16_wav_header(std::uint32_t sample_rate,
                                                                 std::uint32_t data_bytes) {
  std::array<unsigned char, kWavHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size counts what follows its own field, 44 - 8 = 36 header bytes plus the data: 32000
  // data bytes give 32036. The sum is 32-bit, so data_bytes must stay at least 36 below the top of
  // the range.
  put32(h.data() + 4, 36 + data_bytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(h.data() + 16, 16);               // fmt chunk size
  put16(h.data() + 20, 1);                // integer PCM
  put16(h.data() + 22, 1);                // channels
  put32(h.data() + 24, sample_rate);      // samples per second
  // One channel of two bytes per sample: 16000 Hz gives 32000.
  put32(h.data() + 28, sample_rate * 2);  // bytes per second
  put16(h.data() + 32, 2);                // block align
  put16(h.data() + 34, 16);               // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  put32(h.data() + 40, data_bytes);
  return h;
}

}  // namespace mirvo
