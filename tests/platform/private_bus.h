#pragma once
// A private D-Bus bus daemon for one test: its own socket in a fresh directory, no service
// activation, stopped with the object. Other users may connect when asked (to see that
// the application refuses them).
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace mirvo::testing {

class PrivateBus {
 public:
  // Starts dbus-daemon and waits for its address; none if it did not start.
  static std::optional<PrivateBus> start(bool other_users_may_connect = false);
  // "unix:path=...", for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  PrivateBus(TempDir dir, ChildProcess daemon, std::string address)
      : dir_(std::move(dir)), daemon_(std::move(daemon)), address_(std::move(address)) {}
  TempDir dir_;  // removed after the daemon stopped (members go in reverse order)
  ChildProcess daemon_;
  std::string address_;
};

}  // namespace mirvo::testing
