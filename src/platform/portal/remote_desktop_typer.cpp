#include "remote_desktop_typer.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "core/log.h"
#include "portal_request.h"

namespace mirvo::portal {

namespace {

constexpr const char* kLog = "RemoteDesktop portal";
constexpr uint kKeyboard = 1;  // device type bit
constexpr uint kPersistUntilRevoked = 2;
constexpr std::size_t kPieceUnits = 48;  // UTF-16 code units, as on every platform
constexpr std::uint32_t kReturn = 0xff0d;
constexpr std::uint32_t kTab = 0xff09;
constexpr std::uint32_t kShift = 0xffe1;   // Shift_L
constexpr std::uint32_t kInsert = 0xff63;  // Insert

// The keysym of `cp` when the keymap is not known: Return for a line break, Tab for a tab,
// Latin-1 as itself, anything else as the Unicode keysym.
std::uint32_t keysym_of(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return kReturn;
  if (cp == U'\t') return kTab;
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
  return 0x01000000 + static_cast<std::uint32_t>(cp);
}

struct Key {
  std::uint32_t keysym = 0;
  std::size_t end = 0;    // the byte of the text after this key's character(s)
  bool dead_key = false;  // the first of a character's keys, a dead key
};

// What one text becomes: keys in pieces of at most kPieceUnits UTF-16 units, "\r\n" as one
// Return, ill-formed UTF-8 as U+FFFD. With a keymap, only up to the first character it
// cannot type: `missing` is that character, at byte `stop`.
struct Plan {
  std::vector<std::vector<Key>> pieces;
  std::optional<char32_t> missing;
  std::size_t stop = 0;
};

Plan plan_text(std::string_view text, const KeysymsByCharacter* keymap) {
  Plan plan;
  std::vector<Key> piece;
  std::size_t units = 0;
  std::size_t i = 0;
  bool after_cr = false;
  while (i < text.size()) {
    const std::size_t start = i;
    char32_t cp = next_code_point(text, i);
    if (cp == kInvalidCodePoint) cp = 0xfffd;
    if (after_cr && cp == U'\n') {
      // Typed already with the "\r" before it.
      after_cr = false;
      if (!piece.empty()) {
        piece.back().end = i;
      } else if (!plan.pieces.empty()) {
        plan.pieces.back().back().end = i;
      }
      continue;
    }
    after_cr = cp == U'\r';
    std::vector<std::uint32_t> keysyms{keysym_of(cp)};
    if (keymap) {
      const auto found = keymap->find(cp == U'\n' ? U'\r' : cp);
      if (found == keymap->end() || found->second.empty()) {
        plan.missing = cp;
        plan.stop = start;
        break;
      }
      keysyms = found->second;
    }
    const std::size_t width = cp > 0xffff ? 2 : 1;
    if (units + width > kPieceUnits) {
      plan.pieces.push_back(std::move(piece));
      piece = {};
      units = 0;
    }
    // A dead key and its letter stay in one piece; the character counts as typed only with
    // its last key.
    for (std::size_t k = 0; k < keysyms.size(); ++k) {
      piece.push_back(
          {keysyms[k], k + 1 == keysyms.size() ? i : start, k == 0 && keysyms.size() > 1});
    }
    units += width;
  }
  if (!piece.empty()) plan.pieces.push_back(std::move(piece));
  return plan;
}

QString session_handle(const QVariantMap& results) {
  const QVariant handle = results.value(QStringLiteral("session_handle"));
  return handle.metaType() == QMetaType::fromType<QDBusObjectPath>()
             ? handle.value<QDBusObjectPath>().path()
             : handle.toString();
}

// "U+00E1 (á)"; control characters without themselves.
std::string describe(char32_t cp) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
  std::string text = code;
  if (cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0)) {
    text += " (" + QString::fromUcs4(&cp, 1).toStdString() + ")";
  }
  return text;
}

// Receives a session's Closed signal on the typer's thread.
class SessionWatch : public QObject {
  Q_OBJECT

 public:
  SessionWatch(QObject* parent, std::function<void()> on_closed)
      : QObject(parent), on_closed_(std::move(on_closed)) {}

 public Q_SLOTS:
  void closed(const QVariantMap&) { on_closed_(); }

 private:
  std::function<void()> on_closed_;
};

class RemoteDesktopTyper final : public TextInserter {
 public:
  RemoteDesktopTyper(QDBusConnection bus, RemoteDesktopTyping typing)
      : bus_(std::move(bus)), typing_(std::move(typing)) {
    thread_.start();
    context_ = new QObject;
    context_->moveToThread(&thread_);
    if (!typing_.keymap) {
      log_line(std::string(kLog) +
               ": the desktop's keymap is not known; characters its layout lacks may be lost");
      warned_keymap_ = true;
    }
    std::lock_guard lock(mutex_);
    begin_start();
  }

  ~RemoteDesktopTyper() override {
    QMetaObject::invokeMethod(
        context_,
        [this] {
          close_session(starting_);
          delete context_;
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    close_session(session_);
  }

  Status insert_text(const std::string& text) override {
    typed_bytes_ = 0;
    if (text.empty()) return {};
    auto session = session_for_text();
    if (!session) return fail(session.error());

    std::shared_ptr<const KeysymsByCharacter> keymap;
    if (typing_.keymap) {
      keymap = typing_.keymap();
      // The desktop has no keyboard yet: it would turn the keysyms into no key at all and
      // drop them, while every call still answers success.
      if (!keymap) {
        return fail(std::string(kLog) +
                    ": the desktop has no keyboard yet (it sent no keymap); the text was not "
                    "typed");
      }
    }
    if (!keymap && !warned_keymap_) {
      log_line(std::string(kLog) +
               ": the desktop's keymap cannot be read; characters its layout lacks may be lost");
      warned_keymap_ = true;
    }
    const Plan plan = plan_text(text, keymap.get());
    bool first = true;
    for (const auto& piece : plan.pieces) {
      if (!first) std::this_thread::sleep_for(typing_.piece_pause);
      first = false;
      for (const Key& key : piece) {
        if (key.dead_key) std::this_thread::sleep_for(typing_.dead_key_pause);
        for (const uint state : {1u, 0u}) {
          if (auto sent = send_keysym(*session, key.keysym, state); !sent) return sent;
        }
        typed_bytes_ = key.end;
      }
    }
    if (plan.missing) {
      typed_bytes_ = plan.stop;
      const std::string missing = std::string(kLog) +
                                  ": the desktop's keyboard layout cannot type " +
                                  describe(*plan.missing);
      if (!typing_.paste) return fail(missing + "; the text from there on was not typed");
      if (!plan.pieces.empty()) std::this_thread::sleep_for(typing_.piece_pause);
      auto pasted =
          typing_.paste(text.substr(plan.stop), [this, &session] { return press_paste(*session); });
      if (!pasted) {
        return fail(missing + ", and pasting the text from there on failed: " + pasted.error());
      }
      typed_bytes_ = text.size();
      return {};
    }
    if (!plan.pieces.empty()) std::this_thread::sleep_for(typing_.piece_pause);
    return {};
  }

  std::size_t typed_before_failure() const override { return typed_bytes_; }

 private:
  enum class State { Idle, Starting, Started, Refused };

  QDBusMessage portal_call(const char* method) const {
    return QDBusMessage::createMethodCall(
        QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
        QString::fromLatin1(kRemoteDesktopInterface), QString::fromLatin1(method));
  }

  void close_session(QString& session) {
    if (session.isEmpty()) return;
    bus_.send(QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), session,
                                             QString::fromLatin1(kSessionInterface),
                                             QStringLiteral("Close")));
    session.clear();
  }

  // The started session for a text, starting one when none is; waits only for a start under
  // way, and at most `session_wait`.
  Result<QString> session_for_text() {
    std::unique_lock lock(mutex_);
    if (state_ == State::Idle) begin_start();
    if (state_ == State::Starting) {
      changed_.wait_for(lock, typing_.session_wait, [this] { return state_ != State::Starting; });
    }
    switch (state_) {
      case State::Started: return session_;
      case State::Starting:
        return fail(std::string(kLog) +
                    ": the desktop is still asking whether the app may type; the text was not "
                    "typed");
      case State::Refused:
        return fail(std::string(kLog) +
                    ": the user did not allow typing; restart the app to be asked again");
      case State::Idle: break;
    }
    return fail(failure_);
  }

  // With mutex_ held: a new start, on the typer's thread.
  void begin_start() {
    state_ = State::Starting;
    const unsigned attempt = ++attempt_;
    QMetaObject::invokeMethod(
        context_, [this, attempt] { create_session(attempt); }, Qt::QueuedConnection);
  }

  // ---- on the typer's thread ----

  bool current(unsigned attempt) {
    std::lock_guard lock(mutex_);
    return attempt == attempt_ && state_ == State::Starting;
  }

  // Ends a start that failed (or was refused); `why` is what the next text says.
  void end_start(unsigned attempt, State state, const std::string& why) {
    if (!current(attempt)) return;
    log_line(why);
    close_session(starting_);
    std::lock_guard lock(mutex_);
    state_ = state;
    failure_ = why;
    changed_.notify_all();
  }

  // Sends one request of the start; `next` runs with its results when the portal agreed.
  void request(unsigned attempt, QDBusMessage call, const std::string& what,
               std::function<void(const QVariantMap&)> next) {
    auto holder = std::make_shared<PortalRequest*>(nullptr);
    *holder = new PortalRequest(
        bus_, std::move(call),
        [this, holder, attempt, what, next](uint code, const QVariantMap& results) {
          (*holder)->deleteLater();
          if (!current(attempt)) {
            if (code == 0) late_answer(results);
            return;
          }
          if (code == 0) {
            next(results);
          } else if (code == 1) {
            end_start(attempt, State::Refused,
                      std::string(kLog) + ": the user did not allow typing (" + what + ")");
          } else {
            end_start(attempt, State::Idle,
                      std::string(kLog) + " refused " + what + " (response " +
                          std::to_string(code) + ")");
          }
        },
        [this, holder, attempt, what](const QString& error) {
          (*holder)->deleteLater();
          end_start(attempt, State::Idle,
                    std::string(kLog) + ": " + what + " failed: " +
                        (error.isEmpty() ? std::string("failed") : error.toStdString()));
        });
    (*holder)->setParent(context_);
  }

  // An answer after its start was given up: no session is left open, and a permission the
  // user gave late is kept for the next start.
  void late_answer(const QVariantMap& results) {
    QString session = session_handle(results);
    close_session(session);
    keep_token(results);
  }

  void keep_token(const QVariantMap& results) {
    const QString token = results.value(QStringLiteral("restore_token")).toString();
    if (token.isEmpty()) return;
    typing_.restore_token = token.toStdString();
    if (typing_.store_token) typing_.store_token(*typing_.restore_token);
    log_line(std::string(kLog) + ": the permission is kept for the next start");
  }

  void create_session(unsigned attempt) {
    QTimer::singleShot(typing_.answer_limit, context_, [this, attempt] {
      end_start(attempt, State::Idle,
                std::string(kLog) + ": no answer from the desktop within " +
                    std::to_string(typing_.answer_limit.count() / 1000) + " s");
    });
    QDBusMessage create = portal_call("CreateSession");
    create.setArguments(
        {QVariantMap{{QStringLiteral("session_handle_token"), new_portal_token()}}});
    request(attempt, create, "the session", [this, attempt](const QVariantMap& results) {
      starting_ = session_handle(results);
      if (starting_.isEmpty()) {
        end_start(attempt, State::Idle, std::string(kLog) + ": the session came without a handle");
        return;
      }
      log_line(std::string(kLog) + ": session " + starting_.toStdString());
      watch(starting_);
      select_devices(attempt);
    });
  }

  void select_devices(unsigned attempt) {
    QVariantMap devices{{QStringLiteral("types"), kKeyboard},
                        {QStringLiteral("persist_mode"), kPersistUntilRevoked}};
    if (typing_.restore_token && !typing_.restore_token->empty()) {
      devices.insert(QStringLiteral("restore_token"),
                     QString::fromStdString(*typing_.restore_token));
    }
    QDBusMessage select = portal_call("SelectDevices");
    select.setArguments({QVariant::fromValue(QDBusObjectPath(starting_)), devices});
    request(attempt, select, "choosing the keyboard",
            [this, attempt](const QVariantMap&) { start(attempt); });
  }

  void start(unsigned attempt) {
    log_line(std::string(kLog) + ": starting" +
             (typing_.restore_token ? " with the stored permission"
                                    : "; the desktop asks whether the app may type"));
    QDBusMessage start = portal_call("Start");
    start.setArguments({QVariant::fromValue(QDBusObjectPath(starting_)), QString(), QVariantMap()});
    request(attempt, start, "starting the session", [this, attempt](const QVariantMap& results) {
      if (!(results.value(QStringLiteral("devices")).toUInt() & kKeyboard)) {
        end_start(attempt, State::Idle, std::string(kLog) + ": the desktop gave no keyboard");
        return;
      }
      {
        std::lock_guard lock(mutex_);
        if (attempt != attempt_ || state_ != State::Starting) return;
        session_ = starting_;
        starting_.clear();
        state_ = State::Started;
        changed_.notify_all();
      }
      log_line(std::string(kLog) + ": typing through the portal");
      keep_token(results);
    });
  }

  // When the desktop ends `session` (the user took the permission back, the desktop
  // restarted), the next text starts a new one.
  void watch(const QString& session) {
    auto* watch = new SessionWatch(context_, [this, session] {
      {
        std::lock_guard lock(mutex_);
        if (session_ != session) return;
        session_.clear();
        state_ = State::Idle;
        failure_ = std::string(kLog) + ": the desktop ended the typing session";
      }
      log_line(std::string(kLog) + ": the desktop ended the session " + session.toStdString());
    });
    bus_.connect(QString::fromLatin1(kPortalService), session,
                 QString::fromLatin1(kSessionInterface), QStringLiteral("Closed"), watch,
                 SLOT(closed(QVariantMap)));
  }

  // Shift+Insert: Shift held around the Insert key's press and release, and let go whatever
  // happened to the key.
  Status press_paste(const QString& session) {
    if (auto shift = send_keysym(session, kShift, 1); !shift) return shift;
    Status insert = send_keysym(session, kInsert, 1);
    if (insert) insert = send_keysym(session, kInsert, 0);
    Status released = send_keysym(session, kShift, 0);
    return insert ? released : insert;
  }

  Status send_keysym(const QString& session, std::uint32_t keysym, uint state) {
    QDBusMessage call = portal_call("NotifyKeyboardKeysym");
    call.setArguments({QVariant::fromValue(QDBusObjectPath(session)), QVariantMap(),
                       static_cast<int>(keysym), state});
    const QDBusMessage reply = bus_.call(call);
    if (reply.type() == QDBusMessage::ErrorMessage) {
      // The session is gone (closed by the desktop, or the desktop restarted): a new one
      // at the next text.
      {
        std::lock_guard lock(mutex_);
        if (session_ == session && state_ == State::Started) {
          session_.clear();
          state_ = State::Idle;
        }
      }
      return fail(std::string(kLog) + ": typing failed: " + reply.errorMessage().toStdString());
    }
    return {};
  }

  QDBusConnection bus_;
  RemoteDesktopTyping typing_;
  QThread thread_;
  QObject* context_ = nullptr;
  QString starting_;  // the session being started; the typer's thread only

  // Shared by the typing thread and the typer's own.
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Idle;
  QString session_;      // the started session
  std::string failure_;  // why the last start failed
  unsigned attempt_ = 0;

  // The typing thread only.
  std::size_t typed_bytes_ = 0;
  bool warned_keymap_ = false;
};

}  // namespace

Result<std::unique_ptr<TextInserter>> make_remote_desktop_typer(QDBusConnection bus,
                                                                RemoteDesktopTyping typing) {
  if (!QCoreApplication::instance()) return fail("no Qt application to talk to the portal");
  if (!bus.isConnected()) return fail("no session bus: " + bus.lastError().message().toStdString());
  if (!typing.app_id.empty()) {
    QDBusMessage registration = QDBusMessage::createMethodCall(
        QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
        QStringLiteral("org.freedesktop.host.portal.Registry"), QStringLiteral("Register"));
    registration.setArguments({QString::fromStdString(typing.app_id), QVariantMap()});
    const QDBusMessage registered = bus.call(registration);
    if (registered.type() == QDBusMessage::ErrorMessage) {
      log_line(std::string(kLog) + ": the portal registry did not take the app id " +
               typing.app_id + " (" + registered.errorMessage().toStdString() + ")");
    }
  }
  QDBusMessage get = QDBusMessage::createMethodCall(
      QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get.setArguments({QString::fromLatin1(kRemoteDesktopInterface), QStringLiteral("version")});
  const QDBusReply<QVariant> version = bus.call(get);
  if (!version.isValid()) {
    return fail("no remote desktop portal: " + version.error().message().toStdString());
  }
  log_line(std::string(kLog) + " version " + std::to_string(version.value().toUInt()));
  return std::unique_ptr<TextInserter>(new RemoteDesktopTyper(std::move(bus), std::move(typing)));
}

}  // namespace mirvo::portal

#include "remote_desktop_typer.moc"
