/*
 * Picks the configuration path: an explicit one is returned unchecked, otherwise config_path()
 * decides and its failure is printed here.
 */
#include "config_option.h"

#include <cstdio>

#include "core/config.h"

namespace mirvo::cli {

std::optional<std::filesystem::path> resolve_config_path(
    const std::optional<std::filesystem::path>& explicit_path) {
  if (explicit_path) return *explicit_path;
  auto resolved = config_path();
  if (!resolved) {
    std::fprintf(stderr, "Error: %s\n", resolved.error().c_str());
    return std::nullopt;
  }
  return *resolved;
}

}  // namespace mirvo::cli
