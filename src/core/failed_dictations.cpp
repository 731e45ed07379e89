/*
 * Keeps recordings in a folder where the file name is the only record of when each was made; there
 * is no index, and the folder is read again for each listing. keep moves a recording in and trims
 * the surplus, while remove_expired drops what is too old, both working from list.
 * kept_recording_name and kept_recording_time must stay in step: a file whose name does not parse
 * back is passed over by listing, trimming and expiry alike.
 */
#include "failed_dictations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

#include "config.h"

namespace mirvo {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::string errno_text() { return std::generic_category().message(errno); }

// Creates the folder (and its parents) and makes sure only the user can enter it.
Status ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("creating " + folder.string() + ": " + ec.message());
  // Runs for a folder that already existed too, so a wider mode is narrowed again at each keep.
  // Parent folders are left as they are.
  if (::chmod(folder.c_str(), 0700) != 0)
    return fail("protecting " + folder.string() + ": " + errno_text());
  return {};
}

// Copies `from` to a new file `to` (mode 0600, never replacing one), synced to disk.
Status copy_private(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail("reading " + from.string() + ": " + errno_text());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    // Saved before the close below, which may change errno.
    const std::string why = errno_text();
    ::close(in);
    return fail("writing " + to.string() + ": " + why);
  }
  bool ok = true;
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // A write may take fewer bytes than asked. With 65536 read and 40000 written, the next round
    // writes the remaining 25536 from offset 40000.
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
  }
  ok = ok && ::fsync(out) == 0;
  // The close stands first so that it runs even when an earlier step failed; its own error also
  // fails the copy.
  ok = (::close(out) == 0) && ok;
  ::close(in);
  // The copy already bears its final name, so a partial one left behind would be listed as a kept
  // recording.
  if (!ok) {
    ::unlink(to.c_str());
    return fail("writing " + to.string());
  }
  return {};
}

bool is_wav(const std::filesystem::path& p) { return p.extension() == ".wav"; }

}  // namespace

std::optional<std::filesystem::path> FailedDictations::default_folder() {
  std::filesystem::path state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
    state = xdg;
  } else if (auto home = home_directory()) {
    state = *home / ".local" / "state";
  } else {
    return std::nullopt;
  }
  return state / "Mirvo Recorder" / "failed";
}

std::optional<std::int64_t> recording_time_from_name(const std::filesystem::path& recording) {
  const std::string name = recording.filename().string();
  const std::string prefix = ".mirvo-recording-";
  if (name.rfind(prefix, 0) != 0 || !is_wav(recording)) return std::nullopt;
  // Cuts the prefix and the four characters of ".wav":
  // ".mirvo-recording-812-1700000000000000000.wav" leaves "812-1700000000000000000", and the
  // digits after the dash are the time.
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  const auto dash = middle.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string digits = middle.substr(dash + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // The text is all digits by now, so what can still throw is a number too large for 64 bits.
  try {
    return std::stoll(digits);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string kept_recording_name(std::int64_t unix_nanos) {
  // A negative time would give a negative millisecond part and break the fixed layout, so it
  // becomes the epoch.
  if (unix_nanos < 0) unix_nanos = 0;
  const std::time_t seconds = static_cast<std::time_t>(unix_nanos / kNanosPerSecond);
  const int millis = static_cast<int>((unix_nanos % kNanosPerSecond) / 1'000'000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char buffer[64];
  // Zero-padded fields of fixed width make text order equal time order, which the sort in list
  // relies on.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d-%02d-%02d.%03dZ.wav",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                utc.tm_sec, millis);
  return buffer;
}

std::optional<std::int64_t> kept_recording_time(const std::filesystem::path& file) {
  std::tm utc{};
  int millis = 0;
  int used = 0;
  const std::string name = file.filename().string();
  // The text up to and including "Z" is exactly 24 characters, so unpadded fields are refused.
  // What follows is not compared, which lets a "-1" before ".wav" through. If "Z" is missing, used
  // stays 0.
  if (std::sscanf(name.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3dZ%n", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis, &used) != 7 ||
      used != 24 || !is_wav(file)) {
    return std::nullopt;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  // timegm reads the fields as UTC, undoing gmtime_r whatever the local time zone. The result is
  // whole milliseconds, so it can lie just under 1 ms before the time the name was made from.
  const std::time_t seconds = ::timegm(&utc);
  return static_cast<std::int64_t>(seconds) * kNanosPerSecond +
         static_cast<std::int64_t>(millis) * 1'000'000;
}

Result<std::filesystem::path> FailedDictations::keep(const std::filesystem::path& recording,
                                                     std::int64_t recorded_unix_nanos) const {
  if (auto ready = ensure_private_folder(folder_); !ready) return fail(ready.error());
  const std::string name = kept_recording_name(recorded_unix_nanos);
  std::filesystem::path target;
  // rename would replace an existing file, so a free name is sought first: "<time>.wav", then
  // "<time>-1.wav" up to "-99". An empty target after the loop means none was found.
  for (int n = 0; n < 100; ++n) {
    target = folder_ /
             (n == 0 ? name : name.substr(0, name.size() - 4) + "-" + std::to_string(n) + ".wav");
    std::error_code ec;
    if (!std::filesystem::exists(target, ec) && !ec) break;
    target.clear();
  }
  if (target.empty()) return fail("no free name in " + folder_.string());
  // The recording may hold anything the user said: private before it moves.
  if (::chmod(recording.c_str(), 0600) != 0)
    return fail("protecting " + recording.string() + ": " + errno_text());
  if (::rename(recording.c_str(), target.c_str()) != 0) {
    if (errno != EXDEV) return fail("moving " + recording.string() + ": " + errno_text());
    // Another file system (the temporary folder is often one of its own): copy, then
    // delete the original, so that in the end it exists only here.
    if (auto copied = copy_private(recording, target); !copied) return fail(copied.error());
    std::error_code ignored;
    std::filesystem::remove(recording, ignored);
  }
  const auto kept = list();
  // The list is newest first, so everything from index 10 on is the oldest surplus; with 11 files,
  // only the last goes.
  for (std::size_t i = kMaxFailedDictations; i < kept.size(); ++i) {
    std::error_code ignored;
    std::filesystem::remove(kept[i], ignored);
  }
  return target;
}

bool FailedDictations::holds(const std::filesystem::path& file) const {
  // Compares the folders themselves rather than their spelling, so a path through a symbolic link
  // also matches. If the folder cannot be examined, the answer is false.
  std::error_code ec;
  return file.has_filename() && std::filesystem::equivalent(file.parent_path(), folder_, ec) &&
         !ec && kept_recording_time(file).has_value();
}

std::vector<std::filesystem::path> FailedDictations::list() const {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // A folder that does not exist yet sets ec at once and gives an empty list.
  for (auto it = std::filesystem::directory_iterator(folder_, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && kept_recording_time(it->path())) files.push_back(it->path());
  }
  // Names sort by time (two recordings of one millisecond are rare enough to ignore).
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.filename().string() > b.filename().string();
  });
  return files;
}

void FailedDictations::remove_expired(std::int64_t now_unix_nanos) const {
  const std::int64_t max_age =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kFailedDictationMaxAge).count();
  for (const auto& file : list()) {
    const auto when = kept_recording_time(file);
    // Seven days is 604800 seconds; a recording of exactly that age stays, as does one dated in
    // the future, whose age is negative.
    if (when && now_unix_nanos - *when > max_age) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
  }
}

}  // namespace mirvo
