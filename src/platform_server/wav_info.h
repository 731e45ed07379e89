#pragma once
// Just enough of a RIFF/WAVE reader to tell what kind of audio an upload carries.
#include <cstdint>
#include <string_view>

namespace mirvo::platform_server {

struct WavInfo {
  bool parsed = false;       // RIFF/WAVE with a "fmt " chunk before a "data" chunk
  std::uint16_t format = 0;  // 1 = PCM, 0xFFFE = extensible
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint64_t data_bytes = 0;

  // What the app must upload: 16 kHz, mono, 16-bit PCM.
  bool is_16k_mono_16bit() const {
    return parsed && (format == 1 || format == 0xFFFE) && channels == 1 && sample_rate == 16000 &&
           bits_per_sample == 16;
  }
  std::uint64_t duration_ms() const {
    const std::uint64_t bytes_per_second =
        std::uint64_t{sample_rate} * channels * (bits_per_sample / 8);
    return bytes_per_second == 0 ? 0 : data_bytes * 1000 / bytes_per_second;
  }
};

WavInfo inspect_wav(std::string_view bytes);

}  // namespace mirvo::platform_server
