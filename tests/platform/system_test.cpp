// Updates and the download folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/log.h"
#include "platform/backends.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace mirvo::linux_backend {
namespace {

using mirvo::testing::EnvGuard;
using mirvo::testing::TempDir;

TEST(Updater, EveryInitializeLogsThatUpdatesAreDisabledAndTheCheckDoesNothing) {
  std::vector<std::string> logs;
  set_log_sink([&](const std::string& line) { logs.push_back(line); });
  auto updater = make_updater();
  updater->initialize();
  updater->initialize();
  updater->check_for_updates();
  // The sink holds a reference to the local vector, so it is detached before the vector goes out
  // of scope.
  set_log_sink(nullptr);
  const std::string line = "Sparkle framework is not bundled; automatic updates are disabled\n";
  EXPECT_EQ(logs, (std::vector<std::string>{line, line, line}));
}

TEST(Downloads, XdgUserDirOrHomeDownloads) {
  TempDir scratch("mirvo-home");
  const std::filesystem::path home = scratch.path();
  // Both variables point into the scratch directory, so the user's own configuration cannot affect
  // the result. The first check runs before the cfg directory exists and gets the fallback.
  EnvGuard h("HOME", home.string());
  EnvGuard c("XDG_CONFIG_HOME", (home / "cfg").string());
  EXPECT_EQ(xdg_download_dir(), home / "Downloads");

  std::filesystem::create_directories(home / "cfg");
  struct Case {
    const char* line;
    std::filesystem::path expected;
  };
  // $HOME is expanded and an absolute path is taken as it stands, while a relative one is ignored
  // in favour of the fallback.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Transferências\"", home / "Transferências"},
      {"XDG_DOWNLOAD_DIR=\"/srv/dl\"", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"relative\"", home / "Downloads"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    // The temporary stream truncates the previous case's file and closes at the end of the
    // statement, before the lookup reads it.
    std::ofstream(home / "cfg" / "user-dirs.dirs") << "# comment\nXDG_MUSIC_DIR=\"$HOME/M\"\n"
                                                   << k.line << "\n";
    EXPECT_EQ(xdg_download_dir(), k.expected);
  }
}

}  // namespace
}  // namespace mirvo::linux_backend
