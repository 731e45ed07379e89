#pragma once
// The canonical 44-byte header of a mono 16-bit PCM WAV file.
#include <array>
#include <cstdint>
#include <span>

namespace mirvo {

inline constexpr std::size_t kWavHeaderBytes = 44;
// The most sample bytes the header's 32-bit sizes can describe.
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

// The header for `data_bytes` (at most kMaxWavDataBytes) bytes of little-endian samples at
// `sample_rate`.
std::array<unsigned char, kWavHeaderBytes> mono_pcm16_wav_header(std::uint32_t sample_rate,
                                                                 std::uint32_t data_bytes);

// The samples as the file holds them: little-endian, two bytes each, from `out` on.
void encode_pcm16_le(std::span<const std::int16_t> samples, unsigned char* out);

}  // namespace mirvo
