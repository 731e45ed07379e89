#pragma once
// Recordings of dictations whose transcription failed, kept for a retry: one folder
// (mode 0700) of WAV files (mode 0600) named by the UTC time of the recording, so that
// their names sort oldest first.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "result.h"

namespace mirvo {

inline constexpr std::size_t kMaxFailedDictations = 10;
inline constexpr std::chrono::hours kFailedDictationMaxAge{24 * 7};

class FailedDictations {
 public:
  explicit FailedDictations(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // "$XDG_STATE_HOME/Mirvo Recorder/failed" when XDG_STATE_HOME is an absolute path, else
  // "~/.local/state/Mirvo Recorder/failed"; none without a home directory.
  static std::optional<std::filesystem::path> default_folder();

  const std::filesystem::path& folder() const { return folder_; }

  // Moves `recording` (not a copy: the original is gone afterwards) into the folder as
  // "<time>.wav" for the recording time `recorded_unix_nanos`, then keeps only the
  // kMaxFailedDictations newest. Returns the kept file.
  Result<std::filesystem::path> keep(const std::filesystem::path& recording,
                                     std::int64_t recorded_unix_nanos) const;
  // True when `file` is one of the kept recordings (a retry runs on the kept file itself).
  bool holds(const std::filesystem::path& file) const;
  // The kept recordings, newest first.
  std::vector<std::filesystem::path> list() const;
  // Deletes kept recordings older than kFailedDictationMaxAge.
  void remove_expired(std::int64_t now_unix_nanos) const;

 private:
  std::filesystem::path folder_;
};

// The recording time in a temporary recording's name (".mirvo-recording-<pid>-<ns>.wav").
std::optional<std::int64_t> recording_time_from_name(const std::filesystem::path& recording);
// "2026-03-14T09-26-53.589Z.wav" for that instant (UTC).
std::string kept_recording_name(std::int64_t unix_nanos);
// The instant of a kept recording's name; none for other names.
std::optional<std::int64_t> kept_recording_time(const std::filesystem::path& file);

}  // namespace mirvo
