#pragma once
// Whole reads and writes on a file descriptor: interrupted and short transfers are retried.
// Failures carry the system's description of errno (error_text.h).
#include <cstddef>

#include "base/result.h"

namespace mirvo {

// Writes all `size` bytes.
Status write_all(int fd, const void* data, std::size_t size);

// Reads exactly `size` bytes; the end of the file before that is a failure
// ("unexpected end of file").
Status read_exactly(int fd, void* out, std::size_t size);

}  // namespace mirvo
