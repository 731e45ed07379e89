#pragma once
// One transcription run of the command-line tool: the app's worker body on a thread the
// tool joins, the text on standard output, the refreshed session saved.
#include <filesystem>

#include "cloud/transcription.h"
#include "core/config.h"

namespace mirvo::cli {

// `config` holds a session or an engine (the engine wins); `recording` is handed to the worker.
// Exit status: 0 done, 1 failed, 3 no speech. With `events` every command is printed as a JSON line
// instead.
int run_and_print(AppConfig& config, const std::filesystem::path& config_path,
                  const std::filesystem::path& recording, cloud::TranscriptionOptions options,
                  bool events);

}  // namespace mirvo::cli
