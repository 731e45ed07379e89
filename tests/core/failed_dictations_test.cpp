// The folder of kept recordings: moved in privately, named by time, at most ten, a week long.
#include <sys/stat.h>

#include "app_harness.h"
#include "core/failed_dictations.h"

namespace mirvo {
namespace {

using testing::TempDir;

// Times are int64 nanoseconds since the Unix epoch. kMarch14 has a fraction of 589 ms, so a name
// cut to whole seconds would not pass.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kDay = 86'400 * kSecond;
constexpr std::int64_t kMarch14 = 1'710'408'413'589'000'000;  // 2024-03-14T09:26:53.589Z

// Gives 0 when stat fails, so a missing file fails the mode checks instead of passing unnoticed.
// The mask drops the file type bits and leaves the permissions.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The name carries the time in nanoseconds, which recording_time_from_name reads back. The file is
// made readable for everyone, so a later mode of 0600 can only come from keep().
std::filesystem::path make_recording(const std::filesystem::path& dir, std::int64_t nanos,
                                     const std::string& bytes = "RIFF....WAVE") {
  const auto path = dir / (".mirvo-recording-42-" + std::to_string(nanos) + ".wav");
  testing::write_file(path, bytes);
  ::chmod(path.c_str(), 0644);
  return path;
}

TEST(FailedDictations, KeepMovesTheRecordingIntoAPrivateFolderUnderItsTime) {
  TempDir dir;
  // None of these nested folders exists yet, so keep() has to create them, and the last one has to
  // end up with mode 0700.
  const FailedDictations store(dir.path() / "state" / "Mirvo Recorder" / "failed");
  const auto recording = make_recording(dir.path(), kMarch14, "palavras");
  ASSERT_EQ(recording_time_from_name(recording), kMarch14);

  const auto kept = store.keep(recording, kMarch14);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->filename(), "2024-03-14T09-26-53.589Z.wav");
  EXPECT_FALSE(std::filesystem::exists(recording)) << "moved, not copied";
  EXPECT_EQ(testing::read_file(*kept), "palavras");
  EXPECT_EQ(mode_of(*kept), 0600u);
  EXPECT_EQ(mode_of(store.folder()), 0700u);
  EXPECT_TRUE(store.holds(*kept));
  // The same file name in the parent folder is not held: the location counts, not just the form of
  // the name.
  EXPECT_FALSE(store.holds(dir.path() / kept->filename()));
  EXPECT_EQ(kept_recording_time(*kept), kMarch14);
  EXPECT_EQ(store.list(), std::vector<std::filesystem::path>{*kept});
}

TEST(FailedDictations, AcrossFileSystemsTheOriginalIsGoneToo) {
  // /dev/shm is a file system of its own on Linux; skip where it is missing.
  std::error_code ec;
  if (!std::filesystem::is_directory("/dev/shm", ec) || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no /dev/shm";
  }
  TempDir shm("/dev/shm");
  TempDir disk(std::filesystem::current_path());
  struct stat a {
  }, b{};
  ::stat(shm.path().c_str(), &a);
  ::stat(disk.path().c_str(), &b);
  // A rename cannot cross file systems, so only with two different devices does keep() have to
  // move the bytes some other way.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "one file system";
  const FailedDictations store(disk.path() / "failed");
  // With 200,000 bytes, a copy that stopped early would show in the size check below.
  const auto recording = make_recording(shm.path(), kMarch14, std::string(200'000, 'x'));
  const auto kept = store.keep(recording, kMarch14);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_FALSE(std::filesystem::exists(recording));
  EXPECT_EQ(std::filesystem::file_size(*kept), 200'000u);
  EXPECT_EQ(mode_of(*kept), 0600u);
}

TEST(FailedDictations, KeepsTheTenNewestAndDropsWhatIsOlderThanAWeek) {
  TempDir dir;
  const FailedDictations store(dir.path() / "failed");
  // Twelve recordings one second apart, at seconds 0 to 11. With room for ten, seconds 0 and 1 go
  // and 11 down to 2 stay.
  for (int i = 0; i < 12; ++i) {
    const std::int64_t when = kMarch14 + i * kSecond;
    ASSERT_TRUE(store.keep(make_recording(dir.path(), when), when));
  }
  const auto kept = store.list();
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.front().filename(), kept_recording_name(kMarch14 + 11 * kSecond))
      << "newest first";
  EXPECT_EQ(kept.back().filename(), kept_recording_name(kMarch14 + 2 * kSecond));

  // Files that are not kept recordings are none of the store's business.
  testing::write_file(store.folder() / "notes.txt", "x");
  // The limit falls at second 5. Seconds 0 and 1 are gone already, so 2, 3 and 4 are removed and
  // seven remain. Second 5 is exactly seven days old and stays.
  store.remove_expired(kMarch14 + 7 * kDay + 5 * kSecond);  // the first five are older than 7 days
  EXPECT_EQ(store.list().size(), 7u);
  EXPECT_EQ(store.list().back().filename(), kept_recording_name(kMarch14 + 5 * kSecond));
  EXPECT_TRUE(std::filesystem::exists(store.folder() / "notes.txt"));
}

TEST(FailedDictations, DefaultFolderFollowsXdgStateHome) {
  const char* old_state = std::getenv("XDG_STATE_HOME");
  // Copied into a string because the setenv calls below may invalidate the pointer getenv
  // returned.
  const std::optional<std::string> saved =
      old_state ? std::optional<std::string>(old_state) : std::nullopt;
  ::setenv("XDG_STATE_HOME", "/custom/state", 1);
  EXPECT_EQ(FailedDictations::default_folder(),
            std::filesystem::path("/custom/state/Mirvo Recorder/failed"));
  ::setenv("XDG_STATE_HOME", "relative/ignored", 1);
  // The relative value set above is passed over, and the folder falls back to .local/state under
  // the home directory.
  const auto home = home_directory();
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(FailedDictations::default_folder(), *home / ".local/state/Mirvo Recorder/failed");
  // An unset variable is unset again rather than set to an empty string, so later tests in this
  // process find the environment as it was.
  if (saved) {
    ::setenv("XDG_STATE_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
}

}  // namespace
}  // namespace mirvo
