#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "base/error_text.h"
#include "base/fd.h"
#include "base/io.h"

namespace mirvo {

namespace {

// A new file beside `path` with a name no one else uses, or the error of the last attempt.
Result<UniqueFd> create_temporary(const std::filesystem::path& dir,
                                  const std::filesystem::path& path, std::filesystem::path& tmp) {
  std::random_device rd;
  int error = EEXIST;
  for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
    tmp = dir / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                 std::to_string(rd()) + ".tmp");
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return fd;
    error = errno;
  }
  return fail(error_text(error));
}

// Writes, flushes and closes the new file; the system's text of the first failure.
Status fill(UniqueFd fd, std::string_view bytes) {
  if (::fchmod(fd.get(), 0600) != 0) return fail(error_text(errno));
  if (auto written = write_all(fd.get(), bytes.data(), bytes.size()); !written) return written;
  if (::fsync(fd.get()) != 0) return fail(error_text(errno));
  if (::close(fd.release()) != 0) return fail(error_text(errno));
  return {};
}

}  // namespace

Status replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  std::filesystem::path tmp;
  auto fd = create_temporary(dir, path, tmp);
  if (!fd) return fail(fd.error());
  Status done = fill(std::move(*fd), bytes);
  if (done && ::rename(tmp.c_str(), path.c_str()) != 0) done = fail(error_text(errno));
  if (!done) {
    ::unlink(tmp.c_str());
    return done;
  }
  // The rename itself is durable once the folder is flushed; failing that loses nothing now.
  if (UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd) {
    ::fsync(dfd.get());
  }
  return {};
}

}  // namespace mirvo
