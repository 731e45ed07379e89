#pragma once
// The configuration file a subcommand works on: --config PATH, else the app's own path.
#include <filesystem>
#include <optional>

namespace mirvo::cli {

// Prints "Error: ..." on standard error and returns none when no path can be resolved.
std::optional<std::filesystem::path> resolve_config_path(
    const std::optional<std::filesystem::path>& explicit_path);

}  // namespace mirvo::cli
