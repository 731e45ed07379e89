/*
 * Builds 16-bit mono WAV files for the fault tests in a folder the caller picks. The samples are
 * made in memory first and then written behind a 44-byte header whose sizes follow from their
 * count. Each public function uses one fixed file name, so a second call for the same folder
 * replaces the first file.
 */
#include "recordings.h"

#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace mirvo::hardening {

namespace fs = std::filesystem;

namespace {

// WAV numbers are little-endian; the shifts put the low byte first on any host, so 48000 (0xBB80)
// goes out as 80 BB 00 00.
void put_u32(std::ofstream& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out.write(b, 4);
}
void put_u16(std::ofstream& out, std::uint16_t v) {
  const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.write(b, 2);
}

void write_wav(const fs::path& path, std::uint32_t rate, const std::vector<std::int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36.
  put_u32(out, 36 + data_bytes);
  out.write("WAVEfmt ", 8);
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, rate);
  put_u32(out, rate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out.write("data", 4);
  put_u32(out, data_bytes);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(data_bytes));
  // A failed open or write stays set on the stream, so one check covers them.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::int16_t> tone(std::uint32_t rate, std::size_t count) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<std::int16_t>(
        8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate));
  }
  return samples;
}

}  // namespace

// 24000 silent samples, 48000 of tone and 24000 silent ones: 2 s in all.
fs::path write_short_recording(const fs::path& folder) {
  constexpr std::uint32_t kRate = 48000;
  std::vector<std::int16_t> samples(kRate / 2, 0);
  const auto speech = tone(kRate, kRate);
  samples.insert(samples.end(), speech.begin(), speech.end());
  samples.insert(samples.end(), kRate / 2, 0);
  const fs::path path = folder / ".mirvo-recording-test.wav";
  write_wav(path, kRate, samples);
  return path;
}

fs::path write_tone_recording(const fs::path& folder, double seconds) {
  constexpr std::uint32_t kRate = 16000;
  const fs::path path = folder / ".mirvo-recording-long.wav";
  write_wav(path, kRate, tone(kRate, static_cast<std::size_t>(seconds * kRate)));
  return path;
}

}  // namespace mirvo::hardening
