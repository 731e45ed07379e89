#include <unistd.h>
#include <unicode/utf8.h>

#include <chrono>
#include <string>

#include "audio_processing/audio_processing.h"

namespace mirvo::audio {
namespace {

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

std::uint64_t nanos_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& input, std::string_view label) {
  const std::filesystem::path name = input.filename();
  std::string stem = "mirvo-recording";
  if (!name.empty() && name != "." && name != "..") stem = utf8_lossy(name.stem().string());
  std::string file = stem;
  file += '.';
  file += label;
  file += '-' + std::to_string(::getpid()) + '-' + std::to_string(nanos_since_epoch()) + ".wav";
  return input.parent_path() / file;
}

}  // namespace mirvo::audio
