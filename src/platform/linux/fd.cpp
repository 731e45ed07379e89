/*
 * Makes pipes whose ends close on exec, set atomically with their creation.
 */
#include "fd.h"

#include <fcntl.h>

namespace mirvo::linux_backend {

std::optional<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace mirvo::linux_backend
