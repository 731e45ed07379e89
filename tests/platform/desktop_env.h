#pragma once
#include <string>

#include "desktop.h"
#include "support/env_guard.h"

namespace mirvo::testing {

// The desktop the test binary started (DISPLAY points at it).
extern const XServer* g_x_server;

// Sets DISPLAY for the life of the object.
class DisplayOverride {
 public:
  explicit DisplayOverride(const std::string& display) : display_("DISPLAY", display) {}

 private:
  EnvGuard display_;
};

}  // namespace mirvo::testing
