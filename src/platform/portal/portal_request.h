#pragma once
// One portal call that answers through a request object: the call returns the object's path
// at once, and its Response signal later carries the outcome (0 done, 1 cancelled by the
// user, 2 ended otherwise) with the results. The signal is subscribed before the call, at
// the path the portal derives from this connection's name and the call's handle_token: a
// portal may answer before the call's reply arrives. A portal that returns another path is
// followed there.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

class QDBusPendingCallWatcher;

namespace mirvo::portal {

inline constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
inline constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

// A token for handle_token and session_handle_token, new at every call in this process.
QString new_portal_token();
// Where the portal puts an object named by `token` for this connection:
// /org/freedesktop/portal/desktop/<kind>/<unique name without ':' and with '.' as '_'>/<token>.
QString portal_object_path(const QDBusConnection& bus, const QString& kind, const QString& token);

class PortalRequest : public QObject {
  Q_OBJECT

 public:
  using OnResponse = std::function<void(uint response, const QVariantMap& results)>;
  using OnError = std::function<void(const QString& error)>;

  // Sends `call`; its last argument must be the options map, to which handle_token is added.
  // Exactly one of the callbacks runs, once, on this thread; the request may be deleted
  // (with deleteLater) from inside it.
  PortalRequest(QDBusConnection bus, QDBusMessage call, OnResponse on_response, OnError on_error);

 private Q_SLOTS:
  void response(uint code, const QVariantMap& results);
  void call_finished(QDBusPendingCallWatcher* watcher);

 private:
  bool listen(const QString& path);
  void stop_listening();

  QDBusConnection bus_;
  QString path_;
  OnResponse on_response_;
  OnError on_error_;
  bool done_ = false;
};

}  // namespace mirvo::portal
