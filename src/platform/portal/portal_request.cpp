/*
 * Sends a portal call and waits for two messages that may arrive in either order: the call's own
 * reply and the Response signal. A successful reply only confirms or corrects the watched path,
 * while an error reply or a Response ends the request. Whichever ends it sets done_, so anything
 * later is ignored. There is no time limit here; a caller that needs one keeps its own.
 */
#include "portal_request.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QList>
#include <QVariant>
#include <atomic>

namespace mirvo::portal {

QString new_portal_token() {
  static std::atomic<unsigned> count{0};
  // Atomic because requests can be created on different threads; the first token is "mirvo_1".
  return QStringLiteral("mirvo_%1").arg(++count);
}

QString portal_object_path(const QDBusConnection& bus, const QString& kind, const QString& token) {
  QString sender = bus.baseService();
  // For example, ":1.42" becomes "1_42".
  if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QString::fromLatin1(kPortalPath) + QLatin1Char('/') + kind + QLatin1Char('/') + sender +
         QLatin1Char('/') + token;
}

PortalRequest::PortalRequest(QDBusConnection bus, QDBusMessage call, OnResponse on_response,
                             OnError on_error)
    : bus_(std::move(bus)), on_response_(std::move(on_response)), on_error_(std::move(on_error)) {
  const QString token = new_portal_token();
  QList<QVariant> arguments = call.arguments();
  // Taken off the list and put back below with the token; a call without arguments gets a new map.
  QVariantMap options =
      arguments.isEmpty() ? QVariantMap() : arguments.takeLast().value<QVariantMap>();
  options.insert(QStringLiteral("handle_token"), token);
  arguments.append(options);
  call.setArguments(arguments);
  if (!listen(portal_object_path(bus_, QStringLiteral("request"), token))) {
    done_ = true;
    const QString error = bus_.lastError().message();
    // Queued so that on_error_ runs after the constructor returns: the typer's callbacks
    // dereference a pointer that is assigned only then.
    QMetaObject::invokeMethod(
        this, [this, error] { on_error_(QStringLiteral("cannot watch the request: ") + error); },
        Qt::QueuedConnection);
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalRequest::call_finished);
}

bool PortalRequest::listen(const QString& path) {
  path_ = path;
  return bus_.connect(QString::fromLatin1(kPortalService), path_,
                      QString::fromLatin1(kRequestInterface), QStringLiteral("Response"), this,
                      SLOT(response(uint, QVariantMap)));
}

void PortalRequest::stop_listening() {
  if (path_.isEmpty()) return;
  bus_.disconnect(QString::fromLatin1(kPortalService), path_,
                  QString::fromLatin1(kRequestInterface), QStringLiteral("Response"), this,
                  SLOT(response(uint, QVariantMap)));
  path_.clear();
}

void PortalRequest::call_finished(QDBusPendingCallWatcher* watcher) {
  watcher->deleteLater();
  // The Response overtook this reply, so even an error here no longer matters.
  if (done_) return;
  const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
  if (reply.isError()) {
    done_ = true;
    stop_listening();
    on_error_(reply.error().name() + QStringLiteral(": ") + reply.error().message());
    return;
  }
  // Portals older than the predictable paths name another object: follow it.
  const QString returned = reply.value().path();
  if (returned != path_) {
    stop_listening();
    if (!listen(returned)) {
      done_ = true;
      on_error_(QStringLiteral("cannot watch the request ") + returned);
    }
  }
}

void PortalRequest::response(uint code, const QVariantMap& results) {
  if (done_) return;
  // Set before the callback, so that nothing arriving during or after it can report a second
  // outcome.
  done_ = true;
  stop_listening();
  on_response_(code, results);
}

}  // namespace mirvo::portal
