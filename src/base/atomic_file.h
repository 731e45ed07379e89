#pragma once
// Replacing a file's contents so that a crash or a full disk never leaves it truncated.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace mirvo {

// Writes `bytes` to a new file of mode 0600 beside `path` (whatever the umask), flushes it to
// disk and renames it over `path`, then flushes the folder. The folder must exist. On failure
// the previous file is untouched, the new one is removed, and the error is the system's
// description of what failed ("No space left on device").
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mirvo
