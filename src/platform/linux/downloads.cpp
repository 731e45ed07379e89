/*
 * Resolves the download directory from the user's XDG settings, taking the first usable entry in
 * user-dirs.dirs and falling back to Downloads under home; without a home directory there is no
 * result.
 */
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/config.h"
#include "platform/backends.h"

namespace mirvo::linux_backend {

namespace {

// XDG_DOWNLOAD_DIR="$HOME/Downloads" from user-dirs.dirs; only "$HOME/..." and absolute
// values are meaningful there.
std::optional<std::filesystem::path> from_user_dirs(const std::filesystem::path& file,
                                                    const std::filesystem::path& home) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOWNLOAD_DIR=\"";
    // The key ends in a quote itself, so the size check demands a separate closing one; otherwise
    // the length below would wrap.
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // "$HOME/Downloads" leaves "/Downloads"; relative_path drops the slash, since appending an
    // absolute path would discard home.
    if (value.rfind("$HOME", 0) == 0)
      return home / std::filesystem::path(value.substr(5)).relative_path();
    if (!value.empty() && value[0] == '/') return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> xdg_download_dir() {
  const auto home = home_directory();
  if (!home) return std::nullopt;
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value counts as unset.
  const std::filesystem::path config = (config_home != nullptr && config_home[0] == '/')
                                           ? std::filesystem::path(config_home)
                                           : *home / ".config";
  if (auto dir = from_user_dirs(config / "user-dirs.dirs", *home)) return dir;
  return *home / "Downloads";
}

}  // namespace mirvo::linux_backend
