#pragma once
// A fresh directory for one test, removed with everything in it.
#include <filesystem>
#include <string>
#include <vector>

namespace mirvo::testing {

class TempDir {
 public:
  // "<base>/<prefix>-XXXXXX"; failing to make it fails the running test.
  explicit TempDir(const std::string& prefix = "mirvo-test",
                   const std::filesystem::path& base = std::filesystem::temp_directory_path());
  // Removes it, after giving the owner back the rights a test may have taken away.
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // What is directly inside, sorted.
  std::vector<std::filesystem::path> entries() const;

 private:
  std::filesystem::path path_;
};

}  // namespace mirvo::testing
