// Start-up keeps a configuration file that does not parse instead of letting the next
// save overwrite it.
#include <sys/stat.h>

#include <algorithm>

#include "app_harness.h"
#include "core/config_startup.h"

namespace mirvo {
namespace {

using testing::TempDir;

// Collects log lines for as long as it lives. The sink holds a pointer to this object, so it must
// stay where it was made.
class LogCapture {
 public:
  LogCapture() {
    set_log_sink([this](const std::string& line) { lines.push_back(line); });
  }
  // The sink is removed before lines is destroyed, so a later log call cannot write into a dead
  // vector.
  ~LogCapture() { set_log_sink(nullptr); }
  std::vector<std::string> lines;
};

// A file that cannot be examined gives 0, which fails a comparison with 0600 instead of passing
// unnoticed.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StartupConfig, AFileThatDoesNotParseIsKeptAsideWithModeSixHundred) {
  TempDir dir;
  const auto path = dir.path() / "config.json";
  AppConfig stored = testing::ready_config();
  ASSERT_TRUE(stored.save(path));
  std::string text = testing::read_file(path);
  // The last brace closes the whole object, so the comma lands after the final value, where JSON
  // allows none. Everything before it stays valid.
  text.insert(text.rfind('}'), ",");  // one stray comma from a hand edit
  testing::write_file(path, text);
  ::chmod(path.c_str(), 0644);

  LogCapture log;
  // The time is passed in, which makes the name of the kept file predictable: config.json.broken-
  // followed by 1765000000.
  const AppConfig loaded = load_config_at_startup(path, 1'765'000'000);
  EXPECT_EQ(loaded, AppConfig::defaults());
  const auto kept = dir.path() / "config.json.broken-1765000000";
  // One entry means the broken file was moved rather than copied, and that start-up did not write
  // the defaults itself.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json.broken-1765000000"});
  EXPECT_EQ(testing::read_file(kept), text) << "kept byte for byte, session included";
  EXPECT_EQ(mode_of(kept), 0600u);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("does not parse ("), std::string::npos) << log.lines[0];
  EXPECT_NE(log.lines[0].find(kept.string()), std::string::npos) << log.lines[0];
  EXPECT_NE(log.lines[0].find("parse error"), std::string::npos)
      << "the parser's own words: " << log.lines[0];

  // The defaults saved afterwards do not touch the kept file; a second broken file in the
  // same second gets a name of its own.
  ASSERT_TRUE(loaded.save(path));
  // The same time on purpose: the plain name is taken by the first broken file, so the second must
  // get the suffix -1 and leave the first unchanged.
  testing::write_file(path, "{");
  (void)load_config_at_startup(path, 1'765'000'000);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"config.json.broken-1765000000",
                                                            "config.json.broken-1765000000-1"}));
  EXPECT_EQ(testing::read_file(kept), text);
}

TEST(StartupConfig, ValidMissingAndUnreadableFilesAreLeftAlone) {
  TempDir dir;
  const auto path = dir.path() / "config.json";
  LogCapture log;
  EXPECT_EQ(load_config_at_startup(path, 1), AppConfig::defaults()) << "missing";

  ASSERT_TRUE(testing::ready_config().save(path));
  EXPECT_EQ(load_config_at_startup(path, 1), testing::ready_config());

  // The saved file has to go first, since a folder cannot be created under a name already in use.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // reads as nothing at all
  EXPECT_EQ(load_config_at_startup(path, 1), AppConfig::defaults());
  // The folder was not renamed: being unreadable is treated differently from failing to parse.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
  // One capture spans all three loads, so a message from any of them would show here.
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace mirvo
