/*
 * Tests descriptor ownership and whole-buffer transfers on real pipes, devices and a directory.
 * One test follows two raw descriptor numbers through moves, release and reset, asking the kernel
 * whether they are still open; the others push bytes through write_all and read_exactly and check
 * the data or the error text.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/fd.h"
#include "base/io.h"

namespace mirvo {
namespace {

// F_GETFD only reads flags and fails on a closed number. The answer holds as long as nothing else
// opens a descriptor meanwhile, since the kernel hands out freed numbers again.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItOwnsExactlyOnce) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  const int r = pipe->read.get();
  const int w = pipe->write.get();
  EXPECT_TRUE(::fcntl(r, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(w, F_GETFD) & FD_CLOEXEC);

  UniqueFd moved = std::move(pipe->read);
  EXPECT_FALSE(pipe->read);
  EXPECT_EQ(moved.get(), r);

  UniqueFd other;
  other = std::move(moved);  // moving into an empty owner closes nothing
  EXPECT_TRUE(is_open(r));

  const int released = pipe->write.release();
  EXPECT_EQ(released, w);
  pipe.reset();
  EXPECT_TRUE(is_open(w));  // released: no longer ours to close

  other.reset(released);  // closes r, takes w
  EXPECT_FALSE(is_open(r));
  EXPECT_EQ(other.get(), w);
  { UniqueFd last = std::move(other); }
  EXPECT_FALSE(is_open(w));
}

// More than a pipe holds, so the writer sees short writes while the reader drains it in
// pieces of its own size.
TEST(WholeTransfers, LargeBlockThroughAPipeArrivesWhole) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  std::string sent(1 << 20, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes (index 0 gives 0, index 256
  // gives 1), so a lost or swapped piece shows.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
  // Writing needs its own thread: a single one would block on the full pipe with nobody reading.
  // Closing the write end afterwards turns a short transfer into an end of file instead of a hang.
  std::thread writer([&] {
    auto written = write_all(pipe->write.get(), sent.data(), sent.size());
    EXPECT_TRUE(written) << written.error();
    pipe->write.reset();
  });
  std::string got(sent.size(), '\0');
  auto read = read_exactly(pipe->read.get(), got.data(), got.size());
  writer.join();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(got, sent);
}

TEST(WholeTransfers, FailuresCarryTheSystemsText) {
  struct Case {
    const char* name;
    const char* path;
    int flags;
    const char* error;
  };
  const Case cases[] = {
      {"write to a full device", "/dev/full", O_WRONLY, "No space left on device"},
      {"write to a read-only descriptor", "/dev/null", O_RDONLY, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd(::open(c.path, c.flags | O_CLOEXEC));
    ASSERT_TRUE(fd);
    auto written = write_all(fd.get(), "abc", 3);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
  }
  EXPECT_EQ(write_all(-1, "abc", 3).error(), "Bad file descriptor");
  EXPECT_TRUE(write_all(-1, "", 0));  // nothing to write touches nothing
}

TEST(WholeTransfers, ReadingPastTheEndFails) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  ASSERT_TRUE(write_all(pipe->write.get(), "abcde", 5));
  // Without this close the second read would take the two remaining bytes and wait for a third.
  pipe->write.reset();
  char buffer[8] = {};
  auto read = read_exactly(pipe->read.get(), buffer, 3);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  read = read_exactly(pipe->read.get(), buffer, 3);  // two left
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "unexpected end of file");

  UniqueFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);
  EXPECT_EQ(read_exactly(dir.get(), buffer, 1).error(), "Is a directory");
}

}  // namespace
}  // namespace mirvo
