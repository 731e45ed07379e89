#include "global_shortcuts.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QList>
#include <QMetaType>
#include <optional>
#include <utility>

#include "core/input/external_trigger.h"
#include "core/log.h"
#include "portal_request.h"
#include "shortcut_text.h"

namespace mirvo::portal {

namespace {

// One entry of BindShortcuts' list and of its results: (id, properties), D-Bus "(sa{sv})".
struct ShortcutEntry {
  QString id;
  QVariantMap properties;
};
using ShortcutList = QList<ShortcutEntry>;

}  // namespace

}  // namespace mirvo::portal

Q_DECLARE_METATYPE(mirvo::portal::ShortcutEntry)
Q_DECLARE_METATYPE(mirvo::portal::ShortcutList)

namespace mirvo::portal {

namespace {

QDBusArgument& operator<<(QDBusArgument& out, const ShortcutEntry& entry) {
  out.beginStructure();
  out << entry.id << entry.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ShortcutEntry& entry) {
  in.beginStructure();
  in >> entry.id >> entry.properties;
  in.endStructure();
  return in;
}

void register_types() {
  static const bool done = [] {
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<ShortcutList>();
    return true;
  }();
  (void)done;
}

constexpr const char* kLog = "GlobalShortcuts portal";
constexpr const char* kSessionToken = "Mirvo";

std::string text(const QString& s) { return s.toStdString(); }

// A session handle arrives as a string (the documented type) or as an object path.
QString path_value(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
    return value.value<QDBusObjectPath>().path();
  }
  return value.toString();
}

// The shortcut the application asks for: one entry, "dictate", with the preferred trigger.
ShortcutList wanted_shortcuts(const std::string& preferred_trigger) {
  QVariantMap properties;
  properties.insert(QStringLiteral("description"), QString::fromUtf8(kDictateShortcutDescription));
  properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(preferred_trigger));
  return {{QString::fromLatin1(kDictateShortcutId), properties}};
}

// The trigger a portal's list of shortcuts gives "dictate"; none when the list lacks it.
std::optional<std::string> dictate_trigger(const QVariantMap& results) {
  ShortcutList listed;
  const QVariant list = results.value(QStringLiteral("shortcuts"));
  if (list.canConvert<QDBusArgument>()) list.value<QDBusArgument>() >> listed;
  for (const ShortcutEntry& entry : listed) {
    if (entry.id == QLatin1String(kDictateShortcutId)) {
      return text(entry.properties.value(QStringLiteral("trigger_description")).toString());
    }
  }
  return std::nullopt;
}

// The configured trigger in the portal's words; Control+Space for one it cannot name.
std::string preferred_trigger(const Trigger& trigger) {
  if (auto text = portal_trigger_text(trigger)) return *text;
  log_line(std::string(kLog) + ": " +
           (is_fn(trigger) ? "the Fn key cannot be a portal shortcut"
                           : "the configured shortcut has no portal name") +
           "; asking for " + kFallbackPortalTrigger +
           " instead (the desktop's dialog can change it)");
  return kFallbackPortalTrigger;
}

}  // namespace

GlobalShortcuts::GlobalShortcuts(QDBusConnection bus, std::string app_id,
                                 std::string preferred_trigger,
                                 std::shared_ptr<SharedInputRuntime> runtime, const Clock& clock)
    : bus_(std::move(bus)),
      app_id_(std::move(app_id)),
      preferred_trigger_(std::move(preferred_trigger)),
      runtime_(std::move(runtime)),
      clock_(clock) {}

std::unique_ptr<GlobalShortcuts> GlobalShortcuts::start(QDBusConnection bus,
                                                        const std::string& app_id,
                                                        const Trigger& trigger,
                                                        std::shared_ptr<SharedInputRuntime> runtime,
                                                        const Clock& clock) {
  register_types();
  std::unique_ptr<GlobalShortcuts> shortcuts(
      new GlobalShortcuts(bus, app_id, preferred_trigger(trigger), std::move(runtime), clock));
  if (!bus.isConnected()) {
    shortcuts->finish(ShortcutPortalState::Unavailable, std::string(kLog) +
                                                            " unavailable: no session bus (" +
                                                            text(bus.lastError().message()) + ")");
    return shortcuts;
  }
  shortcuts->register_app_id();
  return shortcuts;
}

GlobalShortcuts::~GlobalShortcuts() {
  if (session_.isEmpty() || state_ == ShortcutPortalState::Closed) return;
  QDBusMessage close = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), session_,
                                                      QString::fromLatin1(kSessionInterface),
                                                      QStringLiteral("Close"));
  close.setAutoStartService(false);
  bus_.send(close);
}

QDBusMessage GlobalShortcuts::portal_call(const char* interface, const char* method) const {
  return QDBusMessage::createMethodCall(
      QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
      QString::fromLatin1(interface), QString::fromLatin1(method));
}

void GlobalShortcuts::finish(ShortcutPortalState state, const std::string& line) {
  state_ = state;
  log_line(line);
  if (on_change_) on_change_();
}

void GlobalShortcuts::request_failed(ShortcutPortalState state, const std::string& line,
                                     bool rebinding) {
  if (!rebinding) {
    finish(state, line);
    return;
  }
  // Not asked again for the same trigger: only a new one binds again.
  asked_trigger_ = preferred_trigger_;
  log_line(line + "; the shortcut stays bound" +
           (bound_trigger_.empty() ? std::string(" without a key") : " to " + bound_trigger_));
}

void GlobalShortcuts::set_trigger(const Trigger& trigger) {
  std::string preferred = preferred_trigger(trigger);
  if (preferred == preferred_trigger_) return;
  preferred_trigger_ = std::move(preferred);
  // Before the shortcut is bound, the session or binding under way compares what it asked
  // for once it is done; a call under way on a bound shortcut does the same.
  if (pending_) return;
  if (state_ == ShortcutPortalState::Bound) {
    log_line(std::string(kLog) + ": the configured shortcut changed");
    bind_shortcut();
    return;
  }
  // A new shortcut is a new reason to ask: after the user cancelled the desktop's dialog the
  // same session asks again, after the desktop closed the session a new one is opened.
  if (state_ == ShortcutPortalState::Cancelled && !session_.isEmpty()) {
    log_line(std::string(kLog) + ": the configured shortcut changed; asking the desktop again");
    state_ = ShortcutPortalState::Starting;
    bind_shortcut();
  } else if (state_ == ShortcutPortalState::Cancelled || state_ == ShortcutPortalState::Closed) {
    log_line(std::string(kLog) + ": the configured shortcut changed; opening a new session");
    session_.clear();
    state_ = ShortcutPortalState::Starting;
    create_session();
  }
}

// Unsandboxed applications tell newer portals who they are before any other call, so the
// portal can match them with their .desktop file; older portals have no registry.
void GlobalShortcuts::register_app_id() {
  QDBusMessage call = portal_call(kRegistryInterface, "Register");
  call.setArguments({QString::fromStdString(app_id_), QVariantMap()});
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<> reply = *w;
    if (!reply.isError()) {
      log_line(std::string(kLog) + ": registered the app id " + app_id_);
    } else if (reply.error().type() == QDBusError::ServiceUnknown) {
      finish(ShortcutPortalState::Unavailable,
             std::string(kLog) + " unavailable: no " + kPortalService + " on the session bus");
      return;
    } else {
      log_line(std::string(kLog) + ": the portal registry did not take the app id " + app_id_ +
               " (" + text(reply.error().message()) +
               "); the portal identifies the app by its process");
    }
    read_version();
  });
}

void GlobalShortcuts::read_version() {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call.setArguments({QString::fromLatin1(kShortcutsInterface), QStringLiteral("version")});
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<QVariant> reply = *w;
    if (reply.isError()) {
      finish(ShortcutPortalState::Unavailable,
             std::string(kLog) + " unavailable: " + text(reply.error().message()));
      return;
    }
    log_line(std::string(kLog) + " version " + std::to_string(reply.value().toUInt()));
    create_session();
  });
}

void GlobalShortcuts::request(const QDBusMessage& call,
                              std::function<void(const QVariantMap&)> on_success,
                              const std::string& what) {
  const bool rebinding = state_ == ShortcutPortalState::Bound;
  pending_ = new PortalRequest(
      bus_, call,
      [this, on_success = std::move(on_success), what, rebinding](uint response,
                                                                  const QVariantMap& results) {
        pending_->deleteLater();
        pending_ = nullptr;
        if (response == 0) {
          on_success(results);
        } else if (response == 1) {
          request_failed(ShortcutPortalState::Cancelled,
                         std::string(kLog) + ": the user cancelled " + what, rebinding);
        } else {
          request_failed(ShortcutPortalState::Failed,
                         std::string(kLog) + " refused " + what + " (response " +
                             std::to_string(response) + ")",
                         rebinding);
        }
      },
      [this, what, rebinding](const QString& error) {
        pending_->deleteLater();
        pending_ = nullptr;
        request_failed(ShortcutPortalState::Failed,
                       std::string(kLog) + ": " + what + " failed: " + text(error), rebinding);
      });
  pending_->setParent(this);
}

void GlobalShortcuts::create_session() {
  QDBusMessage call = portal_call(kShortcutsInterface, "CreateSession");
  QVariantMap options;
  // A fixed session token: a desktop that cannot tell which application is calling (no
  // registry, no sandbox) keeps the user's chosen key under a group named after it (KDE shows
  // "Mirvo" in its shortcut settings), and the same name at every start finds it again.
  options.insert(QStringLiteral("session_handle_token"), QString::fromLatin1(kSessionToken));
  // Plasma 5.27 registers the shortcuts listed here and nowhere else (its BindShortcuts only
  // opens the shortcut settings); other portals ignore the option.
  options.insert(QStringLiteral("shortcuts"),
                 QVariant::fromValue(wanted_shortcuts(preferred_trigger_)));
  asked_trigger_ = preferred_trigger_;
  call.setArguments({options});
  request(
      call,
      [this](const QVariantMap& results) {
        session_ = path_value(results.value(QStringLiteral("session_handle")));
        if (session_.isEmpty()) {
          finish(ShortcutPortalState::Failed,
                 std::string(kLog) + ": the session came without a handle");
          return;
        }
        log_line(std::string(kLog) + ": session " + text(session_));
        const QString service = QString::fromLatin1(kPortalService);
        const QString path = QString::fromLatin1(kPortalPath);
        const QString interface = QString::fromLatin1(kShortcutsInterface);
        bus_.connect(service, path, interface, QStringLiteral("Activated"), this,
                     SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        bus_.connect(service, path, interface, QStringLiteral("Deactivated"), this,
                     SLOT(deactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        bus_.connect(service, session_, QString::fromLatin1(kSessionInterface),
                     QStringLiteral("Closed"), this, SLOT(session_closed(QVariantMap)));
        // A portal that bound the shortcut with the session already (Plasma 5.27) would only
        // open its settings again at every start; one that bound it without a key opens
        // them once, which is where the user chooses it.
        if (auto trigger = dictate_trigger(results); trigger && !trigger->empty()) {
          bound(*trigger);
          return;
        }
        bind_shortcut();
      },
      "the session");
}

void GlobalShortcuts::bind_shortcut() {
  log_line(std::string(kLog) + ": binding the shortcut " + kDictateShortcutId + ", preferred " +
           preferred_trigger_);
  QDBusMessage call = portal_call(kShortcutsInterface, "BindShortcuts");
  call.setArguments({QVariant::fromValue(QDBusObjectPath(session_)),
                     QVariant::fromValue(wanted_shortcuts(preferred_trigger_)), QString(),
                     QVariantMap()});
  asked_trigger_ = preferred_trigger_;
  request(
      call, [this](const QVariantMap& results) { bound(dictate_trigger(results).value_or("")); },
      "binding the shortcut");
}

void GlobalShortcuts::bound(const std::string& trigger) {
  bound_trigger_ = trigger;
  finish(ShortcutPortalState::Bound,
         std::string(kLog) + ": shortcut " + kDictateShortcutId + " bound" +
             (trigger.empty() ? " (no trigger chosen yet)" : " to " + trigger) + ", preferred " +
             asked_trigger_);
  // The configured trigger changed while the portal was answering.
  if (asked_trigger_ != preferred_trigger_ && state_ == ShortcutPortalState::Bound) {
    log_line(std::string(kLog) + ": the configured shortcut changed");
    bind_shortcut();
  }
}

void GlobalShortcuts::trigger(const QString& session, const QString& id, bool down) {
  if (session != session_ || id != QLatin1String(kDictateShortcutId)) return;
  log_line(std::string(kLog) + ": " + kDictateShortcutId + (down ? " activated" : " deactivated"));
  apply_external_trigger(*runtime_, down ? ExternalTrigger::Press : ExternalTrigger::Release,
                         clock_.monotonic_now());
}

void GlobalShortcuts::activated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                const QVariantMap&) {
  trigger(session.path(), id, true);
}

void GlobalShortcuts::deactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                  const QVariantMap&) {
  trigger(session.path(), id, false);
}

void GlobalShortcuts::session_closed(const QVariantMap&) {
  finish(ShortcutPortalState::Closed,
         std::string(kLog) + ": the portal closed the session; the shortcut no longer works");
}

}  // namespace mirvo::portal
