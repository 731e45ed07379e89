/*
 * Runs replace_file against a real directory, which the fixture makes before each test and deletes
 * afterwards, so a listing of it shows exactly what a call left behind. The tests look at content,
 * permission bits and that listing after a successful replacement, after paths that cannot be
 * written and after a write cut off by a resource limit.
 */
#include "base/atomic_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mirvo {
namespace {

namespace fs = std::filesystem;

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string; dir is set only once the directory exists.
    std::string name = (fs::temp_directory_path() / "mirvo-base-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir = name;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // directory_iterator gives no particular order, so the names are sorted to compare with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST_F(ReplaceFile, NewAndReplacedFilesAreWholeAndPrivate) {
  const auto path = dir / "config.json";
  ASSERT_TRUE(replace_file(path, "first"));
  EXPECT_EQ(read_file(path), "first");

  // The old file's mode and the umask are both widened, so the 0600 checked below can come neither
  // from the replaced file nor from a strict umask.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const mode_t old_mask = ::umask(0);
  auto replaced = replace_file(path, std::string(100000, 'x'));
  ::umask(old_mask);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_file(path), std::string(100000, 'x'));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(entries(), std::vector<std::string>{"config.json"});  // no temporary file left
}

TEST_F(ReplaceFile, FailuresSayWhyAndLeaveThePreviousStateAlone) {
  const auto file = dir / "config.json";
  ASSERT_TRUE(replace_file(file, "previous"));
  fs::create_directory(dir / "folder");

  struct Case {
    const char* name;
    fs::path path;
    const char* error;
  };
  const Case cases[] = {
      {"a folder in the way", dir / "folder", "Is a directory"},
      {"missing folder", dir / "missing" / "config.json", "No such file or directory"},
      {"parent is a file", file / "config.json", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto replaced = replace_file(c.path, "new");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), c.error);
  }
  EXPECT_EQ(read_file(file), "previous");
  EXPECT_EQ(entries(), (std::vector<std::string>{"config.json", "folder"}));
}

// A write that stops half-way (here at the file size limit, which binds root too) keeps the
// previous file whole and reports the system's reason.
TEST_F(ReplaceFile, WriteStoppingHalfWayKeepsThePreviousFile) {
  const auto path = dir / "config.json";
  ASSERT_TRUE(replace_file(path, "previous"));

  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  // By default SIGXFSZ kills the process at the size limit; ignored, it lets the write fail with
  // EFBIG instead.
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit drops, so the old value can be put back without privileges. Of the 1000
  // bytes at most 64 fit. Limit and signal action are restored before the assertions, because a
  // failing ASSERT returns early and would leave later tests limited.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto replaced = replace_file(path, std::string(1000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "File too large");
  EXPECT_EQ(read_file(path), "previous");
  EXPECT_EQ(entries(), std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace mirvo
