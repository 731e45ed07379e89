/*
 * Makes a uniquely named directory and deletes its tree on destruction, with an empty path
 * standing for nothing to delete.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace mirvo::testing {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix, const fs::path& base) {
  std::string pattern = (base / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a directory like " << pattern << ": " << std::strerror(errno);
    return;
  }
  path_ = pattern;
}

// Emptying the source keeps its destructor from removing the directory.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are left out because changing permissions follows them and would reach outside the
    // tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      // Added before the iterator moves on, so it can then descend into this directory.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::vector<fs::path> TempDir::entries() const {
  std::vector<fs::path> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(path_, ignored)) found.push_back(entry.path());
  // Directory iteration has no defined order.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace mirvo::testing
