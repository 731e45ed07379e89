#pragma once
// The trigger as a global shortcut of the desktop (org.freedesktop.portal.GlobalShortcuts,
// offered by KDE Plasma, GNOME 48+ and Hyprland in a Wayland session): the application
// registers its id, opens one session and binds one shortcut, "dictate", with the configured
// trigger as the preferred one; the desktop's own dialog lets the user confirm or change it.
// Activated and Deactivated arrive as the trigger's press and release, so holding to talk,
// a second press to lock and a press while locked to finish all work. What a portal cannot
// give: the Fn key, and cancelling by pressing another key.
//
// When the configured trigger changes, the shortcut is bound again on the same session with
// the new one as the preferred trigger; the desktop decides whether to take it (most keep the
// key the user chose) and the log says what it bound.
//
// Lives on the application thread, which owns the object; the portal's answers arrive
// through the Qt event loop and only send commands. Every step and every failure is logged;
// none of them stops the application.
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "core/config.h"
#include "core/input/input_runtime.h"
#include "core/view/onboarding_model.h"

namespace mirvo::portal {

inline constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";
inline constexpr const char* kDictateShortcutId = "dictate";
// The name the desktop's shortcut settings list it under, as the onboarding names it.
inline constexpr const char* kDictateShortcutDescription = view::kPortalShortcutName;

enum class ShortcutPortalState {
  Starting,     // waiting for the portal
  Unavailable,  // no portal, or one without global shortcuts
  Cancelled,    // the user cancelled a dialog of the portal
  Failed,       // the portal refused or a call failed
  Bound,        // the shortcut is bound: activations reach the trigger
  Closed,       // the portal closed the session
};

class PortalRequest;

class GlobalShortcuts : public QObject {
  Q_OBJECT

 public:
  // Starts the conversation with the portal on `bus`; it goes on in the event loop.
  // `app_id` is the installed .desktop file's name without ".desktop".
  static std::unique_ptr<GlobalShortcuts> start(QDBusConnection bus, const std::string& app_id,
                                                const Trigger& trigger,
                                                std::shared_ptr<SharedInputRuntime> runtime,
                                                const Clock& clock);
  // Closes the portal session.
  ~GlobalShortcuts() override;

  ShortcutPortalState state() const { return state_; }
  // What the portal says the shortcut is bound to (its trigger_description), once bound;
  // empty while the user has chosen no key.
  const std::string& bound_trigger() const { return bound_trigger_; }

  // The configured trigger changed. A bound shortcut is bound again with it as the preferred
  // trigger; a binding still under way asks for it once it is done.
  void set_trigger(const Trigger& trigger);
  // Runs after every change of state() or bound_trigger(), on this thread.
  void set_on_change(std::function<void()> on_change) { on_change_ = std::move(on_change); }

 private Q_SLOTS:
  void activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                 const QVariantMap& options);
  void deactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                   const QVariantMap& options);
  void session_closed(const QVariantMap& details);

 private:
  GlobalShortcuts(QDBusConnection bus, std::string app_id, std::string preferred_trigger,
                  std::shared_ptr<SharedInputRuntime> runtime, const Clock& clock);
  void register_app_id();
  void read_version();
  void create_session();
  void bind_shortcut();
  void bound(const std::string& trigger);
  void finish(ShortcutPortalState state, const std::string& line);
  // A call of `request` did not succeed: ends the conversation, unless it was binding an
  // already bound shortcut again, which then keeps its key.
  void request_failed(ShortcutPortalState state, const std::string& line, bool rebinding);
  void request(const QDBusMessage& call, std::function<void(const QVariantMap&)> on_success,
               const std::string& what);
  QDBusMessage portal_call(const char* interface, const char* method) const;
  void trigger(const QString& session, const QString& id, bool down);

  QDBusConnection bus_;
  std::string app_id_;
  std::string preferred_trigger_;
  // The preferred trigger of the last CreateSession or BindShortcuts sent.
  std::string asked_trigger_;
  std::function<void()> on_change_;
  std::shared_ptr<SharedInputRuntime> runtime_;
  const Clock& clock_;
  ShortcutPortalState state_ = ShortcutPortalState::Starting;
  QString session_;
  std::string bound_trigger_;
  PortalRequest* pending_ = nullptr;
};

}  // namespace mirvo::portal
