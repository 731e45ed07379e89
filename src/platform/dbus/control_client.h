#pragma once
// The other end of the control interface: asks the running application to apply one
// trigger action. Needs a QCoreApplication.
#include "base/result.h"
#include "core/input/external_trigger.h"

namespace mirvo::dbus_control {

// Why a call did not reach the application.
enum class CallFailure : std::uint8_t {
  NoBus,       // no session bus to talk on
  NotRunning,  // nobody owns the name: the application is not running
  Refused,     // the application (or the bus) answered with an error
};

struct CallError {
  CallFailure failure;
  std::string message;  // English, for standard error
};

// Calls the method of `action` on the session bus of this process.
Result<void, CallError> send_trigger(ExternalTrigger action);

}  // namespace mirvo::dbus_control
