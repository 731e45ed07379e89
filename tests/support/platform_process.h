#pragma once
// mirvo-platform, the stand-in platform built by this tree, as a child of the test on a free
// loopback port.
#include <string>
#include <vector>

#include "support/child_process.h"

namespace mirvo::testing {

class PlatformProcess {
 public:
  // Starts it with `args` added and waits for its "listening on" line.
  explicit PlatformProcess(const std::vector<std::string>& args = {});
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  const std::string& base_url() const { return base_url_; }
  // What went wrong when !ok(): the start error or the child's standard error.
  std::string failure() const;
  ChildProcess& process() { return process_; }
  // Stops it early, e.g. to make its port go dark in the middle of a test.
  void stop() { process_.terminate(); }

 private:
  ChildProcess process_;
  int port_ = 0;
  std::string base_url_;
};

// The program built by this tree.
std::string platform_binary();

}  // namespace mirvo::testing
