#pragma once
// Sets or unsets one environment variable for the life of the guard, then restores it.
#include <stdlib.h>

#include <optional>
#include <string>

namespace mirvo::testing {

class EnvGuard {
 public:
  explicit EnvGuard(std::string name) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
  }
  // Sets it to `value`, or unsets it for none.
  EnvGuard(std::string name, const std::optional<std::string>& value) : EnvGuard(std::move(name)) {
    set(value);
  }
  ~EnvGuard() { set(old_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace mirvo::testing
