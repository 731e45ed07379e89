#pragma once
// mirvo-platform as a child process of the test, on a free loopback port.
#include <sys/types.h>

#include <string>
#include <vector>

#include "core/config.h"

namespace mirvo::hardening {

class PlatformProcess {
 public:
  // Starts the binary with `flags` and waits for its "listening on" line. Throws on failure.
  explicit PlatformProcess(const std::vector<std::string>& flags = {});
  // Stops the child (SIGTERM, then SIGKILL if it lingers) and reaps it.
  ~PlatformProcess();
  PlatformProcess(const PlatformProcess&) = delete;
  PlatformProcess& operator=(const PlatformProcess&) = delete;

  const std::string& base_url() const { return base_url_; }
  // Stops it early, e.g. to make its port go dark in the middle of a test.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string base_url_;
};

// A session from the platform's browser login; the platform must run with --auto-approve.
AuthConfig sign_in(const PlatformProcess& platform);

}  // namespace mirvo::hardening
