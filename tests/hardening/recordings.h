#pragma once
// Recordings for fault tests.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/temp_dir.h"

namespace mirvo::hardening {

// Each test's recording lives in a folder of its own, to check afterwards that the recording
// and every file made from it are gone.
using ScratchFolder = testing::TempDir;

// A 48 kHz mono recording: silence, a second of tone, silence. Preparation converts it into a
// temporary 16 kHz file beside it.
std::filesystem::path write_short_recording(const std::filesystem::path& folder);

// A 16 kHz mono recording of `seconds` of tone; above 300 s it is prepared as chunk files.
std::filesystem::path write_tone_recording(const std::filesystem::path& folder, double seconds);

}  // namespace mirvo::hardening
