#include <unistd.h>

#include <chrono>
#include <string>

#include "audio_processing/audio_processing.h"
#include "base/utf8.h"

namespace mirvo::audio {
namespace {

std::uint64_t nanos_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& input, std::string_view label) {
  const std::filesystem::path name = input.filename();
  std::string stem = "mirvo-recording";
  if (!name.empty() && name != "." && name != "..") stem = to_valid_utf8(name.stem().string());
  std::string file = stem;
  file += '.';
  file += label;
  file += '-' + std::to_string(::getpid()) + '-' + std::to_string(nanos_since_epoch()) + ".wav";
  return input.parent_path() / file;
}

}  // namespace mirvo::audio
