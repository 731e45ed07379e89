/*
 * Exports an object on the session bus whose methods become trigger actions on the shared input
 * runtime. `ControlService::start` checks the connection, registers the object and then claims the
 * name; a failure at any of these steps still returns a service, one that owns no name. An
 * incoming call goes from its slot to `apply`, which has the bus confirm the caller's uid and then
 * passes the action on with the current monotonic time.
 */
#include "control_service.h"

#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QObject>
#include <string>
#include <string_view>

#include "control_names.h"
#include "core/input/external_trigger.h"
#include "core/log.h"

namespace mirvo::dbus_control {

// Q_CLASSINFO is read by moc and needs a string literal, so the name is written twice; this check
// stops the build if the two drift apart.
static_assert(std::string_view(kInterface) == "br.com.mirvo.Recorder",
              "the class info below names the interface");

// QDBusContext gives a slot the message and connection of the call being handled, which the caller
// check needs. They are valid only while that slot runs.
class ControlObject : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "br.com.mirvo.Recorder")

 public:
  ControlObject(std::shared_ptr<SharedInputRuntime> runtime, const Clock& clock)
      : runtime_(std::move(runtime)), clock_(clock) {}

 public Q_SLOTS:
  // Q_SCRIPTABLE is what puts a slot on the bus, because the object is registered with
  // ExportScriptableSlots; a slot without it would not be exported.
  Q_SCRIPTABLE void Press() { apply(ExternalTrigger::Press); }
  Q_SCRIPTABLE void Release() { apply(ExternalTrigger::Release); }
  Q_SCRIPTABLE void Toggle() { apply(ExternalTrigger::Toggle); }
  Q_SCRIPTABLE void Cancel() { apply(ExternalTrigger::Cancel); }

 private:
  void apply(ExternalTrigger action) {
    if (!caller_is_this_user()) return;
    log_line("D-Bus trigger " + std::string(external_trigger_name(action)));
    apply_external_trigger(*runtime_, action, clock_.monotonic_now());
  }

  // Asks the bus who the caller runs as (GetConnectionUnixUser); anything but this
  // process's user, or no answer, is refused.
  bool caller_is_this_user() {
    // A slot invoked from within the process carries no D-Bus message, so there is no sender to
    // check and nobody to send an error to.
    if (!calledFromDBus()) return false;
    std::string who = "unknown uid";
    if (QDBusConnectionInterface* bus = connection().interface()) {
      // The message's service is the sender's unique bus name, which the bus itself assigns.
      const QDBusReply<uint> uid = bus->serviceUid(message().service());
      if (uid.isValid() && uid.value() == ::getuid()) return true;
      who = uid.isValid() ? "uid " + std::to_string(uid.value())
                          : "unknown uid: " + uid.error().message().toStdString();
    }
    log_line("D-Bus trigger refused: the caller is another user (" + who + ")");
    // This also suppresses the empty success reply Qt would otherwise send when the slot returns.
    sendErrorReply(QDBusError::AccessDenied,
                   QStringLiteral("only the user running Mirvo Recorder may control it"));
    return false;
  }

  std::shared_ptr<SharedInputRuntime> runtime_;
  // Held by reference, so the clock must outlive the service.
  const Clock& clock_;
};

ControlService::ControlService(QDBusConnection bus, std::unique_ptr<ControlObject> object)
    : bus_(std::move(bus)), object_(std::move(object)) {}

std::unique_ptr<ControlService> ControlService::start(QDBusConnection bus,
                                                      std::shared_ptr<SharedInputRuntime> runtime,
                                                      const Clock& clock) {
  // Copies of a QDBusConnection refer to the same connection, so what is registered through `bus`
  // below can be withdrawn through `bus_` in the destructor.
  std::unique_ptr<ControlService> service(
      new ControlService(bus, std::make_unique<ControlObject>(std::move(runtime), clock)));
  if (!bus.isConnected()) {
    log_line("D-Bus session bus unavailable; mirvo trigger cannot reach this app: " +
             bus.lastError().message().toStdString());
    return service;
  }
  const QString path = QString::fromLatin1(kObjectPath);
  // The object comes before the name, so a caller that finds the name owned also finds the object
  // behind it.
  if (!bus.registerObject(path, service->object_.get(), QDBusConnection::ExportScriptableSlots)) {
    log_line("failed to export the D-Bus control object " + std::string(kObjectPath) + ": " +
             bus.lastError().message().toStdString());
    return service;
  }
  if (!bus.registerService(QString::fromLatin1(kServiceName))) {
    bus.unregisterObject(path);
    const QString error = bus.lastError().isValid() ? bus.lastError().message() : QString();
    log_line(std::string("D-Bus name ") + kServiceName +
             " is owned by another process (is Mirvo Recorder already running?); mirvo trigger "
             "drives that one, not this app" +
             (error.isEmpty() ? std::string() : ": " + error.toStdString()));
    return service;
  }
  service->owns_name_ = true;
  log_line(std::string("D-Bus control interface ready: ") + kServiceName);
  return service;
}

std::unique_ptr<ControlService> ControlService::start_on_session_bus(
    std::shared_ptr<SharedInputRuntime> runtime, const Clock& clock) {
  return start(QDBusConnection::sessionBus(), std::move(runtime), clock);
}

ControlService::~ControlService() {
  // Without the name there is nothing to withdraw: `start` either never registered the object or
  // already removed it.
  if (!owns_name_) return;
  bus_.unregisterService(QString::fromLatin1(kServiceName));
  bus_.unregisterObject(QString::fromLatin1(kObjectPath));
}

}  // namespace mirvo::dbus_control

#include "control_service.moc"
