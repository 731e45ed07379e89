/*
 * Closes descriptors as their owner lets go of them, and wraps both ends of a new pipe in such
 * owners.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <unistd.h>

namespace mirvo {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::optional<Pipe> make_pipe() {
  int fds[2];
  // Setting the flag in the same call leaves no moment in which another thread's fork and exec
  // could inherit the ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace mirvo
