#include "remote_desktop_typer.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QObject>
#include <QThread>
#include <QVariant>
#include <condition_variable>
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

// The keysym of `cp`: Return for a line break, Tab for a tab, Latin-1 as itself, anything
// else as the Unicode keysym.
std::uint32_t keysym_of(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return kReturn;
  if (cp == U'\t') return kTab;
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
  return 0x01000000 + static_cast<std::uint32_t>(cp);
}

struct Piece {
  std::vector<std::uint32_t> keysyms;
  std::size_t bytes = 0;  // of the original text
};

// At most kPieceUnits UTF-16 units a piece; "\r\n" is one Return; ill-formed UTF-8 as U+FFFD.
std::vector<Piece> pieces_of(std::string_view text) {
  std::vector<Piece> pieces;
  Piece piece;
  std::size_t units = 0;
  std::size_t i = 0;
  bool after_cr = false;
  while (i < text.size()) {
    const std::size_t start = i;
    char32_t cp = next_code_point(text, i);
    if (cp == kInvalidCodePoint) cp = 0xfffd;
    const bool skip = after_cr && cp == U'\n';
    after_cr = cp == U'\r';
    const std::size_t width = cp > 0xffff ? 2 : 1;
    if (!skip && units + width > kPieceUnits) {
      pieces.push_back(std::move(piece));
      piece = {};
      units = 0;
    }
    if (!skip) {
      piece.keysyms.push_back(keysym_of(cp));
      units += width;
    }
    piece.bytes += i - start;
  }
  if (!piece.keysyms.empty() || piece.bytes) pieces.push_back(std::move(piece));
  return pieces;
}

class RemoteDesktopTyper final : public TextInserter {
 public:
  RemoteDesktopTyper(QDBusConnection bus, RemoteDesktopTyping typing)
      : bus_(std::move(bus)), typing_(std::move(typing)) {
    thread_.start();
    context_ = new QObject;
    context_->moveToThread(&thread_);
  }

  ~RemoteDesktopTyper() override {
    if (!session_.isEmpty()) {
      QDBusMessage close = QDBusMessage::createMethodCall(
          QString::fromLatin1(kPortalService), session_, QString::fromLatin1(kSessionInterface),
          QStringLiteral("Close"));
      bus_.send(close);
    }
    QMetaObject::invokeMethod(
        context_, [this] { delete context_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }

  Status insert_text(const std::string& text) override {
    typed_bytes_ = 0;
    if (text.empty()) return {};
    if (auto started = ensure_session(); !started) return started;
    std::size_t done = 0;
    for (const Piece& piece : pieces_of(text)) {
      for (const std::uint32_t keysym : piece.keysyms) {
        for (const uint state : {1u, 0u}) {
          if (auto sent = send_keysym(keysym, state); !sent) {
            typed_bytes_ = done;
            return sent;
          }
        }
      }
      done += piece.bytes;
      typed_bytes_ = done;
      std::this_thread::sleep_for(typing_.piece_pause);
    }
    return {};
  }

  std::size_t typed_before_failure() const override { return typed_bytes_; }

 private:
  // Runs one request on the typer's thread and waits here for its answer.
  Result<QVariantMap> request(QDBusMessage call, const std::string& what) {
    struct Outcome {
      std::mutex mutex;
      std::condition_variable changed;
      bool done = false;
      uint code = 0;
      QVariantMap results;
      QString error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto finish = [outcome](uint code, QVariantMap results, QString error) {
      std::lock_guard lock(outcome->mutex);
      outcome->done = true;
      outcome->code = code;
      outcome->results = std::move(results);
      outcome->error = std::move(error);
      outcome->changed.notify_all();
    };
    QMetaObject::invokeMethod(
        context_,
        [this, call, finish] {
          auto holder = std::make_shared<PortalRequest*>(nullptr);
          *holder = new PortalRequest(
              bus_, call,
              [holder, finish](uint code, const QVariantMap& results) {
                (*holder)->deleteLater();
                finish(code, results, {});
              },
              [holder, finish](const QString& error) {
                (*holder)->deleteLater();
                finish(2, {}, error.isEmpty() ? QStringLiteral("failed") : error);
              });
          (*holder)->setParent(context_);
        },
        Qt::QueuedConnection);
    std::unique_lock lock(outcome->mutex);
    if (!outcome->changed.wait_for(lock, typing_.answer_limit, [&] { return outcome->done; })) {
      return fail(std::string(kLog) + ": no answer to " + what);
    }
    if (!outcome->error.isEmpty()) {
      return fail(std::string(kLog) + ": " + what + " failed: " + outcome->error.toStdString());
    }
    if (outcome->code == 1) {
      refused_ = true;
      return fail(std::string(kLog) + ": the user did not allow typing (" + what + ")");
    }
    if (outcome->code != 0) {
      return fail(std::string(kLog) + " refused " + what + " (response " +
                  std::to_string(outcome->code) + ")");
    }
    return outcome->results;
  }

  QDBusMessage portal_call(const char* method) const {
    return QDBusMessage::createMethodCall(
        QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
        QString::fromLatin1(kRemoteDesktopInterface), QString::fromLatin1(method));
  }

  Status ensure_session() {
    if (refused_) {
      return fail(std::string(kLog) +
                  ": the user did not allow typing; restart the app to be asked again");
    }
    if (!session_.isEmpty()) return {};
    auto result = start_session();
    if (!result) {
      log_line(result.error());
      if (!session_.isEmpty()) {
        bus_.send(QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), session_,
                                                 QString::fromLatin1(kSessionInterface),
                                                 QStringLiteral("Close")));
        session_.clear();
      }
    }
    return result;
  }

  Status start_session() {
    QDBusMessage create = portal_call("CreateSession");
    create.setArguments(
        {QVariantMap{{QStringLiteral("session_handle_token"), new_portal_token()}}});
    auto created = request(create, "the session");
    if (!created) return fail(created.error());
    const QVariant handle = created->value(QStringLiteral("session_handle"));
    session_ = handle.metaType() == QMetaType::fromType<QDBusObjectPath>()
                   ? handle.value<QDBusObjectPath>().path()
                   : handle.toString();
    if (session_.isEmpty()) return fail(std::string(kLog) + ": the session came without a handle");
    log_line(std::string(kLog) + ": session " + session_.toStdString());

    QVariantMap devices{{QStringLiteral("types"), kKeyboard},
                        {QStringLiteral("persist_mode"), kPersistUntilRevoked}};
    if (typing_.restore_token && !typing_.restore_token->empty()) {
      devices.insert(QStringLiteral("restore_token"),
                     QString::fromStdString(*typing_.restore_token));
    }
    QDBusMessage select = portal_call("SelectDevices");
    select.setArguments({QVariant::fromValue(QDBusObjectPath(session_)), devices});
    if (auto selected = request(select, "choosing the keyboard"); !selected) {
      return fail(selected.error());
    }

    log_line(std::string(kLog) + ": starting" +
             (typing_.restore_token ? " with the stored permission"
                                    : "; the desktop asks whether the app may type"));
    QDBusMessage start = portal_call("Start");
    start.setArguments({QVariant::fromValue(QDBusObjectPath(session_)), QString(), QVariantMap()});
    auto started = request(start, "starting the session");
    if (!started) return fail(started.error());
    if (!(started->value(QStringLiteral("devices")).toUInt() & kKeyboard)) {
      return fail(std::string(kLog) + ": the desktop gave no keyboard");
    }
    const QString token = started->value(QStringLiteral("restore_token")).toString();
    if (!token.isEmpty()) {
      typing_.restore_token = token.toStdString();
      if (typing_.store_token) typing_.store_token(*typing_.restore_token);
      log_line(std::string(kLog) + ": the permission is kept for the next start");
    }
    log_line(std::string(kLog) + ": typing through the portal");
    return {};
  }

  Status send_keysym(std::uint32_t keysym, uint state) {
    QDBusMessage call = portal_call("NotifyKeyboardKeysym");
    call.setArguments({QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap(),
                       static_cast<int>(keysym), state});
    const QDBusMessage reply = bus_.call(call);
    if (reply.type() == QDBusMessage::ErrorMessage) {
      // The session is gone (closed by the desktop or the user): a new one next time.
      session_.clear();
      return fail(std::string(kLog) + ": typing failed: " + reply.errorMessage().toStdString());
    }
    return {};
  }

  QDBusConnection bus_;
  RemoteDesktopTyping typing_;
  QThread thread_;
  QObject* context_ = nullptr;
  QString session_;
  bool refused_ = false;
  std::size_t typed_bytes_ = 0;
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
