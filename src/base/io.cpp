/*
 * Both loops move a pointer forward by what each system call transferred until nothing is left, so
 * a size of 0 succeeds without a call. A failure midway does not undo the bytes already
 * transferred.
 */
#include "base/io.h"

#include <unistd.h>

#include <cerrno>

#include "base/error_text.h"

namespace mirvo {

Status write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    // Interrupted before any byte moved, so the same call is repeated unchanged.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error_text(errno));
    // A write of nothing at all would loop forever; the device took no data.
    if (n == 0) return fail(error_text(EIO));
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status read_exactly(int fd, void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error_text(errno));
    // Zero from read means the end of the file; the bytes read so far are already in `out`.
    if (n == 0) return fail("unexpected end of file");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace mirvo
