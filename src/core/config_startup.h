#pragma once
// The configuration as start-up takes it: the file, or the defaults.
#include <cstdint>
#include <filesystem>

#include "config.h"

namespace mirvo {

// Loads `path`. A missing or unreadable file gives the defaults without a word. A file
// that reads but does not parse would be overwritten by the next save, taking the stored
// session and every setting with it: it is first renamed to "<name>.broken-<now_unix>"
// (mode 0600), the log says so with the parse error, and the defaults are returned.
AppConfig load_config_at_startup(const std::filesystem::path& path, std::int64_t now_unix);

}  // namespace mirvo
