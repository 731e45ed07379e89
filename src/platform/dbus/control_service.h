#pragma once
// The application's control interface on the session bus: the methods Press, Release,
// Toggle and Cancel drive the trigger from outside the keyboard (compositor key bindings,
// `mirvo trigger`, scripts). Lives on the application thread, which owns the object; its
// calls arrive through the Qt event loop and only send commands.
//
// Only callers running as this application's user are obeyed: a session bus normally
// admits nobody else, and the service asks the bus for each caller's uid all the same.
#include <QDBusConnection>
#include <memory>

#include "core/input/input_runtime.h"

namespace mirvo::dbus_control {

class ControlObject;

class ControlService {
 public:
  // Exports the object on `bus` and asks for the well-known name. Never fails the start:
  // with no bus, or with the name owned by another process (a second instance), it says so
  // in the log and the application runs without the interface.
  static std::unique_ptr<ControlService> start(QDBusConnection bus,
                                               std::shared_ptr<SharedInputRuntime> runtime,
                                               const Clock& clock);
  // The session bus of this process (DBUS_SESSION_BUS_ADDRESS).
  static std::unique_ptr<ControlService> start_on_session_bus(
      std::shared_ptr<SharedInputRuntime> runtime, const Clock& clock);
  // Gives the name back and removes the object.
  ~ControlService();
  ControlService(const ControlService&) = delete;
  ControlService& operator=(const ControlService&) = delete;

  // Whether this process owns the name (and so answers `mirvo trigger`).
  bool owns_name() const { return owns_name_; }

 private:
  ControlService(QDBusConnection bus, std::unique_ptr<ControlObject> object);
  QDBusConnection bus_;
  std::unique_ptr<ControlObject> object_;
  bool owns_name_ = false;
};

}  // namespace mirvo::dbus_control
