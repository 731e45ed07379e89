#pragma once
// Recordings for fault tests, each in a private folder so a test can check afterwards that
// the recording and every file made from it are gone.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace mirvo::hardening {

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::vector<std::filesystem::path> entries() const;

 private:
  std::filesystem::path path_;
};

// A 48 kHz mono recording: silence, a second of tone, silence. Preparation converts it into a
// temporary 16 kHz file beside it.
std::filesystem::path write_short_recording(const std::filesystem::path& folder);

// A 16 kHz mono recording of `seconds` of tone; above 300 s it is prepared as chunk files.
std::filesystem::path write_tone_recording(const std::filesystem::path& folder, double seconds);

}  // namespace mirvo::hardening
