/*
 * Computes a file name beside the input from its stem, a label, the process id and the wall clock
 * in nanoseconds, so that names from different processes or moments differ. It touches no file:
 * creating one, and coping with a name already taken, is up to the caller.
 */
#include <unistd.h>

#include <string>

#include "audio_processing/audio_processing.h"
#include "base/clock.h"
#include "base/utf8.h"

namespace mirvo::audio {

std::filesystem::path temporary_path(const std::filesystem::path& input, std::string_view label) {
  const std::filesystem::path name = input.filename();
  std::string stem = "mirvo-recording";
  // An empty name, "." or ".." has no usable stem and keeps the default above. Ill-formed bytes
  // become U+FFFD, so the stem can differ from the input's own.
  if (!name.empty() && name != "." && name != "..") stem = to_valid_utf8(name.stem().string());
  std::string file = stem;
  file += '.';
  file += label;
  file += '-' + std::to_string(::getpid()) + '-' + std::to_string(system_clock().unix_nanos());
  file += ".wav";
  return input.parent_path() / file;
}

}  // namespace mirvo::audio
