#pragma once
// Small WAV files for upload tests.
#include <cstdint>
#include <string>

namespace mirvo::testing {

// A PCM WAV of `samples` zero samples with the given format.
inline std::string make_wav(std::uint32_t sample_rate, std::uint16_t channels, std::uint16_t bits,
                            std::uint32_t samples) {
  const std::uint32_t block = channels * (bits / 8);
  const std::uint32_t data_size = samples * block;
  std::string w;
  const auto u32 = [&w](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto u16 = [&w](std::uint16_t v) {
    w += static_cast<char>(v & 0xFF);
    w += static_cast<char>(v >> 8);
  };
  w += "RIFF";
  u32(36 + data_size);
  w += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(sample_rate);
  u32(sample_rate * block);
  u16(static_cast<std::uint16_t>(block));
  u16(bits);
  w += "data";
  u32(data_size);
  w.append(data_size, '\0');
  return w;
}

}  // namespace mirvo::testing
