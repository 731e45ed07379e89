/*
 * Reads the settings at start-up and falls back to the defaults when the file cannot be used, so a
 * caller gets no error to handle and trouble shows up only in the log. load_config_at_startup
 * reads the bytes and hands them to parse_config. On failure it finds the reason from those same
 * bytes, moves the file aside and logs both outcomes in one line.
 */
#include "config_startup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "log.h"

namespace mirvo {

namespace {

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

// Renames the file to the first free "<name>.broken-<now>[-N]"; the new path, or the
// error's text.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path, std::int64_t now_unix) {
  const std::string base = path.string() + ".broken-" + std::to_string(now_unix);
  for (int n = 0; n < 100; ++n) {
    const std::filesystem::path target = n == 0 ? base : base + "-" + std::to_string(n);
    std::error_code ec;
    // A rename would replace a file already there, so a name is used only when the check says it
    // is free. An error while checking counts as taken, and the next suffix is tried.
    if (std::filesystem::exists(target, ec) || ec) continue;
    if (::chmod(path.c_str(), 0600) != 0) {
      return fail(std::generic_category().message(errno));
    }
    std::filesystem::rename(path, target, ec);
    if (ec) return fail(ec.message());
    return target;
  }
  return fail("no free name beside it");
}

// The parser's own words for a file that is not JSON at all (line and column included);
// for JSON of the wrong shape, the configuration reader's.
std::string why_unparsable(const std::string& bytes, const std::string& reader_error) {
  // This second parse is only for the wording of the log line. Getting past it means the bytes are
  // valid JSON, so the reader's error is the one that fits.
  try {
    const auto document = nlohmann::json::parse(bytes);
    if (document.is_discarded()) return reader_error;
  } catch (const nlohmann::json::parse_error& e) {
    return e.what();
  }
  return reader_error;
}

}  // namespace

AppConfig load_config_at_startup(const std::filesystem::path& path, std::int64_t now_unix) {
  const auto bytes = read_regular_file(path);
  if (!bytes) return AppConfig::defaults();
  auto parsed = parse_config(*bytes);
  if (parsed) return std::move(*parsed);
  const std::string why = why_unparsable(*bytes, parsed.error());
  auto kept = set_aside(path, now_unix);
  if (kept) {
    log_line("config file " + path.string() + " does not parse (" + why + "); kept it as " +
             kept->string() + " and started from defaults");
  } else {
    log_line("config file " + path.string() + " does not parse (" + why +
             "); failed to set it aside: " + kept.error() + "; started from defaults");
  }
  return AppConfig::defaults();
}

}  // namespace mirvo
