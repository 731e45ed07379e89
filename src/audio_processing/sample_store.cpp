/*
 * Chooses between a file and a vector once, at construction; a negative fd_ selects the vector
 * from then on. Appends go to the descriptor's own position while reads pass an explicit offset,
 * so reading never moves the place where the next append lands. Both forms count size_ in samples,
 * not bytes.
 */
#include "audio_processing/sample_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

namespace mirvo::audio {
namespace {

int open_unnamed_file(const std::filesystem::path& input) {
  std::filesystem::path dir = input.parent_path();
  // A bare file name has an empty parent, which open() would reject.
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // No O_TMPFILE on this file system: a fresh name, removed at once.
  const std::filesystem::path path = temporary_path(input, "samples");
  // O_EXCL refuses a name that already exists. After the unlink the data stays reachable through
  // the descriptor until it is closed.
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

// Reads errno, so call it straight after the failing operation.
AudioProcessingError store_error(const char* action) {
  return AudioProcessingError::wav(std::string(action) +
                                   " the temporary sample file: " + std::strerror(errno));
}

// Used on big-endian machines only: the file holds little-endian samples.
[[maybe_unused]] void swap_bytes(std::span<std::int16_t> samples) {
  for (auto& s : samples) {
    const auto v = static_cast<std::uint16_t>(s);
    s = static_cast<std::int16_t>(static_cast<std::uint16_t>((v << 8) | (v >> 8)));
  }
}

}  // namespace

SampleStore::SampleStore(const std::filesystem::path& input) : fd_(open_unnamed_file(input)) {}

SampleStore::~SampleStore() {
  if (fd_ >= 0) ::close(fd_);
}

AudioStatus SampleStore::append(std::span<const std::int16_t> samples) {
  if (fd_ < 0) {
    memory_.insert(memory_.end(), samples.begin(), samples.end());
    size_ += samples.size();
    return {};
  }
  std::vector<std::int16_t> swapped;
  if constexpr (std::endian::native != std::endian::little) {
    swapped.assign(samples.begin(), samples.end());
    swap_bytes(swapped);
    // `swapped` is declared outside this block because the span points into it during the writes
    // below.
    samples = swapped;
  }
  const auto* data = reinterpret_cast<const char*>(samples.data());
  std::size_t left = samples.size_bytes();
  while (left > 0) {
    // A write may take only part of the data, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return mirvo::Unexpected(store_error("writing"));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Reached only once the whole block is written; a failed append leaves the count as it was.
  size_ += samples.size();
  return {};
}

// The range must lie within size(): the memory branch copies without checking, while the file
// branch returns an error.
AudioStatus SampleStore::read(std::uint64_t first, std::span<std::int16_t> out) const {
  if (fd_ < 0) {
    std::memcpy(out.data(), memory_.data() + first, out.size_bytes());
    return {};
  }
  auto* data = reinterpret_cast<char*>(out.data());
  std::size_t left = out.size_bytes();
  // Samples become bytes here: sample 16000 starts at byte 32000.
  auto offset = static_cast<off_t>(first * sizeof(std::int16_t));
  while (left > 0) {
    const ssize_t n = ::pread(fd_, data, left, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file sets no errno, so one is supplied for the message.
      if (n == 0) errno = EIO;
      return mirvo::Unexpected(store_error("reading"));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
    offset += n;
  }
  if constexpr (std::endian::native != std::endian::little) swap_bytes(out);
  return {};
}

}  // namespace mirvo::audio
