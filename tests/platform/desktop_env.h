#pragma once
#include <chrono>
#include <string>

#include "desktop.h"

namespace mirvo::testing {

// The desktop the test binary started (DISPLAY points at it).
extern const XServer* g_x_server;

// Sets DISPLAY for the life of the object.
class DisplayOverride {
 public:
  explicit DisplayOverride(const std::string& display);
  ~DisplayOverride();

 private:
  std::string saved_;
};

}  // namespace mirvo::testing
