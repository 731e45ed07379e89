#pragma once
// Small WAV files written byte by byte, so that tests control every header
// field (including wrong ones), and a scratch directory that cleans up.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace mirvo::audio::testing {

struct WavLayout {
  std::uint16_t format_tag = 1;  // 1 integer PCM, 3 float, 0xFFFE extensible
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
  std::uint16_t bits = 16;
  std::optional<std::uint32_t> declared_data_bytes;  // default: the bytes given
  std::uint16_t extensible_subformat = 1;            // for 0xFFFE: 1 PCM, 3 float
};

inline void put(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline std::string wav_header(const WavLayout& layout, std::uint32_t data_bytes) {
  const std::uint32_t declared = layout.declared_data_bytes.value_or(data_bytes);
  const bool extensible = layout.format_tag == 0xFFFE;
  const std::uint32_t fmt_size = extensible ? 40 : 16;
  const std::uint16_t align = static_cast<std::uint16_t>(layout.channels * layout.bits / 8);
  std::string h = "RIFF";
  put(h, 4 + (8 + fmt_size) + 8 + declared, 4);
  h += "WAVEfmt ";
  put(h, fmt_size, 4);
  put(h, layout.format_tag, 2);
  put(h, layout.channels, 2);
  put(h, layout.sample_rate, 4);
  put(h, layout.sample_rate * align, 4);
  put(h, align, 2);
  put(h, layout.bits, 2);
  if (extensible) {
    put(h, 22, 2);                                // extension size
    put(h, layout.bits, 2);                       // valid bits
    put(h, layout.channels == 1 ? 0x4 : 0x3, 4);  // channel mask
    put(h, layout.extensible_subformat, 2);       // GUID, first two bytes
    h.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  h += "data";
  put(h, declared, 4);
  return h;
}

inline std::string pcm16_bytes(const std::vector<std::int16_t>& samples) {
  std::string out;
  out.reserve(samples.size() * 2);
  for (std::int16_t s : samples) put(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void write_wav(const std::filesystem::path& path, const WavLayout& layout,
                      const std::string& data) {
  write_bytes(path, wav_header(layout, static_cast<std::uint32_t>(data.size())) + data);
}

inline void write_pcm16(const std::filesystem::path& path, std::uint32_t rate,
                        std::uint16_t channels, const std::vector<std::int16_t>& interleaved) {
  WavLayout layout;
  layout.sample_rate = rate;
  layout.channels = channels;
  write_wav(path, layout, pcm16_bytes(interleaved));
}

// A PCM16 file of `frames` all-zero frames without writing them: the data is
// a hole in a sparse file.
inline void write_silent_pcm16(const std::filesystem::path& path, std::uint32_t rate,
                               std::uint16_t channels, std::uint64_t frames) {
  WavLayout layout;
  layout.sample_rate = rate;
  layout.channels = channels;
  const std::uint64_t data = frames * channels * 2;
  write_bytes(path, wav_header(layout, static_cast<std::uint32_t>(data)));
  std::filesystem::resize_file(path, 44 + data);
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A speech-like tone (about -10 dBFS) for `count` samples at `rate`,
// starting at sample `offset` of the signal so pieces join without jumps.
inline void append_tone(std::vector<std::int16_t>& out, std::uint32_t rate, std::size_t count) {
  const std::size_t offset = out.size();
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(offset + i) / rate;
    out.push_back(static_cast<std::int16_t>(std::lround(10000.0 * std::sin(2 * M_PI * 220.0 * t))));
  }
}

inline void append_silence(std::vector<std::int16_t>& out, std::size_t count) {
  out.insert(out.end(), count, 0);
}

// Whether `name` is `prefix` followed by "{digits}-{digits}.wav", the process
// id and clock reading that temporary names end with. (std::regex trips a
// false warning of g++ 12 under the sanitizers.)
inline bool is_temporary_name(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  std::size_t i = prefix.size();
  for (int part = 0; part < 2; ++part) {
    const std::size_t start = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    if (i == start) return false;
    if (part == 0 && (i >= name.size() || name[i++] != '-')) return false;
  }
  return name.substr(i) == ".wav";
}

using ScratchDir = mirvo::testing::TempDir;

// Names in the directory other than `except`.
inline std::vector<std::string> files_except(const ScratchDir& dir, const std::string& except) {
  std::vector<std::string> names;
  for (const auto& entry : dir.entries()) {
    const std::string name = entry.filename().string();
    if (name != except) names.push_back(name);
  }
  return names;
}

}  // namespace mirvo::audio::testing
