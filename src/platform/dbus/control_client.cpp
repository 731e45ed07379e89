/*
 * Sends one trigger action to the running application as a blocking D-Bus call and sorts the
 * outcome into success or one of three failures. `send_trigger` first makes sure there is a bus,
 * then calls the method that `method_of` names, and uses the D-Bus error name to tell an absent
 * application from a call that failed otherwise.
 */
#include "control_client.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <string>

#include "control_names.h"

namespace mirvo::dbus_control {

namespace {

// Long enough for an application busy with a modal dialog; a binding's press is answered
// at once otherwise.
constexpr int kCallTimeoutMs = 10000;

QString method_of(ExternalTrigger action) {
  switch (action) {
    case ExternalTrigger::Press: return QStringLiteral("Press");
    case ExternalTrigger::Release: return QStringLiteral("Release");
    case ExternalTrigger::Toggle: return QStringLiteral("Toggle");
    case ExternalTrigger::Cancel: return QStringLiteral("Cancel");
  }
  // Reached just by a value outside the four enumerators; the method name is then a null string.
  return {};
}

Unexpected<CallError> failure(CallFailure kind, std::string message) {
  return Unexpected(CallError{kind, std::move(message)});
}

}  // namespace

Result<void, CallError> send_trigger(ExternalTrigger action) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::string why = bus.lastError().message().toStdString();
    return failure(CallFailure::NoBus, "no D-Bus session bus to reach Mirvo Recorder on" +
                                           (why.empty() ? std::string() : ": " + why));
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
      QString::fromLatin1(kInterface), method_of(action));
  // The application is started by the user or the desktop, never by a key binding.
  call.setAutoStartService(false);
  // Holds up the calling thread for at most 10 seconds. A timeout comes back as an error message
  // like any other, so it ends as `Refused` below.
  const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage) return {};
  const QString name = reply.errorName();
  // Both names say that no process owns the service name, which is why they alone become
  // `NotRunning`.
  if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
    return failure(CallFailure::NotRunning,
                   std::string("Mirvo Recorder is not running (nothing owns ") + kServiceName +
                       " on the session bus); start it first");
  }
  return failure(CallFailure::Refused,
                 "Mirvo Recorder did not take the " + std::string(external_trigger_name(action)) +
                     ": " + name.toStdString() + ": " + reply.errorMessage().toStdString());
}

}  // namespace mirvo::dbus_control
