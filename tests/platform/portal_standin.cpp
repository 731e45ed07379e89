// A stand-in for the desktop portal (org.freedesktop.portal.Desktop) on a test's private
// session bus, following the documented interfaces: the host registry, GlobalShortcuts with
// its request objects, Response signals, sessions and Activated/Deactivated. For what the
// real portal cannot be driven to do headless: key activations and the user's dialogs.
//
// Also RemoteDesktop for typing: sessions, SelectDevices, Start with restore tokens
// ("token-1", "token-2"... one for each start) and NotifyKeyboardKeysym.
//
// Options: --without-shortcuts and --without-remote-desktop (an older portal: no such
// interface), --without-registry, --create-response=N, --bind-response=N and
// --start-response=N (1: the user cancels, 2: refused), --hold-start (the desktop asks the
// user: Start's answer waits for the command "answer-start"), --trigger-description=TEXT (what
// BindShortcuts says each shortcut is bound to, "Ctrl+Space" unless given; "{preferred}" in
// TEXT stands for the preferred trigger asked for, an empty TEXT for no key chosen),
// --rebind-response=N (the answer to every BindShortcuts after the first).
// Standard output: "ready", then one line for each call received ("Keysym 0x61 1" for each
// key press (1) or release (0)). Standard input, one
// command a line: "activate ID [SESSION]", "deactivate ID [SESSION]" (the signal for the
// shortcut ID, on the current session unless SESSION is given), "close" (the portal
// ends the session), "answer-start N" (the held Start answered with response N) and "drop"
// (the started session forgotten without a word, as by a desktop that restarted).
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <string>

namespace {

// One entry of the "shortcuts" result of BindShortcuts. The list of them has to travel as a D-Bus
// array of structures, each a string and a map, so the order of the two fields is the wire format.
struct Bound {
  QString id;
  QVariantMap properties;
};
using BoundList = QList<Bound>;

// beginStructure and endStructure make the pair one D-Bus structure. qDBusRegisterMetaType runs
// this operator to work out the type's signature, so a change here changes what callers are sent.
QDBusArgument& operator<<(QDBusArgument& out, const Bound& entry) {
  out.beginStructure();
  out << entry.id << entry.properties;
  out.endStructure();
  return out;
}

// The mirror of the operator above, with the same order of fields; qDBusRegisterMetaType needs
// both directions to register the type.
const QDBusArgument& operator>>(const QDBusArgument& in, Bound& entry) {
  in.beginStructure();
  in >> entry.id >> entry.properties;
  in.endStructure();
  return in;
}

}  // namespace

// Q_DECLARE_METATYPE specializes a Qt template and must stand at global scope, which is why the
// unnamed namespace is closed and opened again around it.
Q_DECLARE_METATYPE(Bound)
Q_DECLARE_METATYPE(BoundList)

namespace {

// Both the object the portal is registered on and the prefix of every request and session path
// built below.
const QString kDesktop = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRemote = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

// The defaults describe a portal that offers everything and answers each request with 0, success;
// each option takes one thing away or changes one answer.
struct Options {
  bool shortcuts = true;
  bool remote = true;
  bool registry = true;
  uint start_response = 0;
  uint create_response = 0;
  uint bind_response = 0;
  bool hold_start = false;
  QString trigger_description = QStringLiteral("Ctrl+Space");
  uint rebind_response = 0;
};

// Flushes after each line: standard output is a pipe under the tests, so a line would otherwise
// sit in the buffer while the test waits for it.
void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

// Turns a unique bus name into the path element the portal documentation prescribes: ":1.42"
// becomes "1_42". Callers compute the same text to know their request path in advance.
QString sender_part(QString sender) {
  if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
  return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// Driven from two sides on one event loop: bus calls come in through handleMessage, the test's
// lines through command. They meet in the session fields: CreateSession sets session_, a
// successful Start sets started_, and the commands signal on, or clear, what those calls left.
class Portal : public QDBusVirtualObject {
 public:
  Portal(QDBusConnection bus, Options options) : bus_(std::move(bus)), options_(options) {}

  QString introspect(const QString&) const override { return {}; }

  // Routes by interface and member, and returns true on every path because each call is answered
  // here, if only with an error. The arguments are read with value(), which gives an empty variant
  // for a missing one instead of asserting.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    const QString interface = message.interface();
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    if (interface == QLatin1String("org.freedesktop.DBus.Properties") && member == "Get") {
      // An interface switched off by an option has no version either, so a caller that probes the
      // version first sees the same as on an older portal.
      const bool offered = (options_.shortcuts && args.value(0).toString() == kShortcuts) ||
                           (options_.remote && args.value(0).toString() == kRemote);
      if (offered && args.value(1).toString() == QLatin1String("version")) {
        reply(message, {QVariant::fromValue(QDBusVariant(uint(args.value(0) == kRemote ? 2 : 1)))});
      } else {
        error(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
              QStringLiteral("No such interface or property"));
      }
      return true;
    }
    // Without the registry this condition fails and the call falls through to the UnknownMethod
    // error at the end.
    if (interface == QLatin1String("org.freedesktop.host.portal.Registry") && options_.registry &&
        member == "Register") {
      say(QStringLiteral("Register ") + args.value(0).toString());
      reply(message, {});
      return true;
    }
    if (interface == kShortcuts && options_.shortcuts && member == "CreateSession") {
      create_session(message);
      return true;
    }
    if (interface == kShortcuts && options_.shortcuts && member == "BindShortcuts") {
      bind_shortcuts(message);
      return true;
    }
    if (interface == kRemote && options_.remote) {
      if (member == "CreateSession") {
        create_session(message);
        return true;
      }
      if (member == "SelectDevices") {
        select_devices(message);
        return true;
      }
      if (member == "Start") {
        start(message);
        return true;
      }
      if (member == "NotifyKeyboardKeysym") {
        keysym(message);
        return true;
      }
    }
    // The session is named by the path of the call, not by an argument. Such calls arrive here
    // because main registers the object for its sub-paths too.
    if (interface == QLatin1String("org.freedesktop.portal.Session") && member == "Close") {
      say(QStringLiteral("Close ") + message.path());
      reply(message, {});
      return true;
    }
    // Also the answer for the methods of an interface that an option switched off.
    error(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
          QStringLiteral("No such method ") + interface + QLatin1Char('.') + member);
    return true;
  }

  // Runs one line from the test. Each line that is not blank is answered with "done", even when it
  // is unknown or has nothing to act on, so the test can wait for that answer after any command.
  void command(const QString& line) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return;
    if ((words[0] == "activate" || words[0] == "deactivate") && words.size() >= 2) {
      // An explicit path lets a test signal for a session the caller does not own, to check that
      // it is ignored.
      const QString session = words.size() >= 3 ? words[2] : session_;
      QDBusMessage signal = QDBusMessage::createSignal(
          kDesktop, kShortcuts,
          words[0] == "activate" ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
      // The explicit types give the signature the interface documents: object path, string, 64-bit
      // unsigned timestamp, map. Plain strings or ints would not match a receiver's subscription.
      signal.setArguments({QVariant::fromValue(QDBusObjectPath(session)), words[1],
                           QVariant::fromValue(qulonglong(1000)), QVariantMap()});
      bus_.send(signal);
    } else if (words[0] == "close") {
      QDBusMessage signal = QDBusMessage::createSignal(
          session_, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
      signal.setArguments({QVariantMap()});
      bus_.send(signal);
      // Typing stops only if the closed session is the started one; session_ keeps its path, so
      // later commands still name it.
      if (started_ == session_) started_.clear();
    } else if (words[0] == "answer-start" && words.size() >= 2 && !held_start_.isEmpty()) {
      // Answers once: the held request is cleared below, and a second "answer-start" only gets its
      // "done". "answer-start 1" reports a cancel; a word that is no number converts to 0,
      // success.
      answer_start(held_start_, held_session_, words[1].toUInt());
      held_start_.clear();
    } else if (words[0] == "drop") {
      // No signal goes out, so the caller learns of it only when its next key press is refused.
      started_.clear();
    }
    // Written after the signal was sent, so a test that has read this line knows the signal went
    // first.
    say(QStringLiteral("done ") + line);
  }

 private:
  void reply(const QDBusMessage& call, const QList<QVariant>& arguments) {
    QDBusMessage answer = call.createReply();
    answer.setArguments(arguments);
    bus_.send(answer);
  }

  void error(const QDBusMessage& call, const QString& name, const QString& text) {
    bus_.send(call.createErrorReply(name, text));
  }

  // The Response signal goes out before the call's reply, as a portal that answers at once
  // may do: only a caller that subscribed beforehand sees it.
  void respond(const QDBusMessage& call, const QString& token, uint code,
               const QVariantMap& results) {
    // With caller ":1.5" and token "t1" this is /org/freedesktop/portal/desktop/request/1_5/t1,
    // which the caller can work out and subscribe to before it calls.
    const QString request =
        kDesktop + QStringLiteral("/request/") + sender_part(call.service()) + '/' + token;
    QDBusMessage signal = QDBusMessage::createTargetedSignal(
        call.service(), request, QStringLiteral("org.freedesktop.portal.Request"),
        QStringLiteral("Response"));
    signal.setArguments({code, results});
    bus_.send(signal);
    reply(call, {QVariant::fromValue(QDBusObjectPath(request))});
  }

  void create_session(const QDBusMessage& call) {
    const QVariantMap options = qdbus_cast<QVariantMap>(call.arguments().value(0));
    const QString token = options.value(QStringLiteral("handle_token")).toString();
    const QString session_token = options.value(QStringLiteral("session_handle_token")).toString();
    // Both tokens become path elements, of the request and of the session. The refusal comes
    // before session_ is touched and writes no line.
    if (token.isEmpty() || session_token.isEmpty()) {
      error(call, QStringLiteral("org.freedesktop.portal.Error.InvalidArgument"),
            QStringLiteral("handle_token and session_handle_token are needed"));
      return;
    }
    // The newest session replaces the one before, even when the configured response is a cancel or
    // a refusal.
    session_ =
        kDesktop + QStringLiteral("/session/") + sender_part(call.service()) + '/' + session_token;
    say(QStringLiteral("CreateSession ") + session_);
    QVariantMap results;
    // The handle is given only on success, as a string rather than an object path.
    if (options_.create_response == 0) results.insert(QStringLiteral("session_handle"), session_);
    respond(call, token, options_.create_response, results);
  }

  void bind_shortcuts(const QDBusMessage& call) {
    const QList<QVariant> args = call.arguments();
    const QString session = qdbus_cast<QDBusObjectPath>(args.value(0)).path();
    const QVariantMap options = qdbus_cast<QVariantMap>(args.value(3));
    // Qt leaves an argument of a compound type undecoded. It can only be read in sequence, so the
    // loop opens and closes each structure itself.
    const QDBusArgument list = args.value(1).value<QDBusArgument>();
    QStringList ids;
    list.beginArray();
    while (!list.atEnd()) {
      QString id;
      QVariantMap properties;
      list.beginStructure();
      list >> id >> properties;
      list.endStructure();
      say(QStringLiteral("BindShortcuts ") + id + QStringLiteral(" trigger=") +
          properties.value(QStringLiteral("preferred_trigger")).toString() +
          QStringLiteral(" description=") +
          properties.value(QStringLiteral("description")).toString());
      ids << id;
      descriptions_.insert(id, properties.value(QStringLiteral("description")).toString());
      preferred_.insert(id, properties.value(QStringLiteral("preferred_trigger")).toString());
    }
    list.endArray();
    // Counts calls across all sessions, so the first BindShortcuts on a second session already
    // gets the rebind answer. With --bind-response=1 and --rebind-response=0 the first call is
    // cancelled and the later ones succeed.
    uint code = binds_++ == 0 ? options_.bind_response : options_.rebind_response;
    // Overrides the configured answer with a refusal, and the extra line makes the wrong session
    // visible to the test.
    if (session != session_) {
      say(QStringLiteral("BindShortcuts on an unknown session ") + session);
      code = 2;
    }
    QVariantMap results;
    if (code == 0) {
      // Each shortcut with the trigger the desktop gave it, as KDE describes it.
      BoundList bound;
      for (const QString& id : ids) {
        QString trigger = options_.trigger_description;
        // With "{preferred}" and a request for Page_Up the text becomes "Page_Up"; the default
        // "Ctrl+Space" has no placeholder and stays, whatever was asked for.
        trigger.replace(QStringLiteral("{preferred}"), preferred_.value(id));
        bound.append({id,
                      {{QStringLiteral("description"), descriptions_.value(id)},
                       {QStringLiteral("trigger_description"), trigger}}});
      }
      results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
    }
    respond(call, options.value(QStringLiteral("handle_token")).toString(), code, results);
  }

  void select_devices(const QDBusMessage& call) {
    const QList<QVariant> args = call.arguments();
    const QVariantMap options = qdbus_cast<QVariantMap>(args.value(1));
    // "(none)" tells a caller that sent no restore token from one that sent an empty one.
    say(QStringLiteral("SelectDevices types=%1 persist_mode=%2 restore_token=%3")
            .arg(options.value(QStringLiteral("types")).toUInt())
            .arg(options.value(QStringLiteral("persist_mode")).toUInt())
            .arg(options.value(QStringLiteral("restore_token"), QStringLiteral("(none)"))
                     .toString()));
    // Only the current session is accepted; another one is refused with 2, after its line was
    // written.
    const uint code = qdbus_cast<QDBusObjectPath>(args.value(0)).path() == session_ ? 0 : 2;
    respond(call, options.value(QStringLiteral("handle_token")).toString(), code, {});
  }

  void start(const QDBusMessage& call) {
    const QList<QVariant> args = call.arguments();
    const QVariantMap options = qdbus_cast<QVariantMap>(args.value(2));
    say(QStringLiteral("Start"));
    const QString token = options.value(QStringLiteral("handle_token")).toString();
    const QString request =
        kDesktop + QStringLiteral("/request/") + sender_part(call.service()) + '/' + token;
    if (options_.hold_start) {
      // The request object at once, its Response when the test answers for the user.
      reply(call, {QVariant::fromValue(QDBusObjectPath(request))});
      // The call is already answered at this point, so what the later Response needs is kept: its
      // path, its receiver and its session. A second held Start would replace these. The
      // --start-response value plays no part here, the command brings the code.
      held_start_ = request;
      held_caller_ = call.service();
      held_session_ = qdbus_cast<QDBusObjectPath>(args.value(0)).path();
      return;
    }
    respond(
        call, token, options_.start_response,
        start_results(qdbus_cast<QDBusObjectPath>(args.value(0)).path(), options_.start_response));
  }

  // Not only builds the results: on success it also marks the session as started and uses up a
  // token number. A refused start does neither, so success, refusal, success hands out "token-1"
  // and then "token-2".
  QVariantMap start_results(const QString& session, uint code) {
    QVariantMap results;
    if (code == 0) {
      results.insert(QStringLiteral("devices"), uint(1));
      results.insert(QStringLiteral("restore_token"), QStringLiteral("token-%1").arg(++starts_));
      started_ = session;
    }
    return results;
  }

  // Sends the signal alone, because start already replied with the request path.
  void answer_start(const QString& request, const QString& session, uint code) {
    QDBusMessage signal = QDBusMessage::createTargetedSignal(
        held_caller_, request, QStringLiteral("org.freedesktop.portal.Request"),
        QStringLiteral("Response"));
    signal.setArguments({code, start_results(session, code)});
    bus_.send(signal);
  }

  void keysym(const QDBusMessage& call) {
    const QList<QVariant> args = call.arguments();
    // The empty check matters: a call without a session argument yields an empty path, which would
    // equal an empty started_.
    if (started_.isEmpty() || qdbus_cast<QDBusObjectPath>(args.value(0)).path() != started_) {
      error(call, QStringLiteral("org.freedesktop.portal.Error.Failed"),
            QStringLiteral("session not started"));
      return;
    }
    // Pressing "a" gives "Keysym 0x61 1", releasing it "Keysym 0x61 0".
    say(QStringLiteral("Keysym 0x%1 %2")
            .arg(uint(args.value(2).toInt()), 0, 16)
            .arg(args.value(3).toUInt()));
    reply(call, {});
  }

  QDBusConnection bus_;
  Options options_;
  int starts_ = 0;
  // The session that may type; empty before a successful Start and after "drop" or the closing of
  // that session.
  QString started_;
  // The session created last, which the commands use unless they name another.
  QString session_;
  QMap<QString, QString> descriptions_;
  QString held_start_;  // the request of a Start whose answer waits for the test
  QString held_caller_;
  QString held_session_;
  QMap<QString, QString> preferred_;
  int binds_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Has to happen before the first BindShortcuts answer: a type that is not registered cannot be
  // marshalled into the reply's map.
  qDBusRegisterMetaType<Bound>();
  qDBusRegisterMetaType<BoundList>();
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--without-shortcuts") options.shortcuts = false;
    if (arg == "--without-registry") options.registry = false;
    if (arg == "--without-remote-desktop") options.remote = false;
    // The number is the length of the prefix, so it must follow any renaming of the option.
    // std::stoul throws on a value that is not a number, which ends the process before "ready".
    if (arg.starts_with("--start-response=")) options.start_response = std::stoul(arg.substr(17));
    if (arg.starts_with("--create-response=")) options.create_response = std::stoul(arg.substr(18));
    if (arg.starts_with("--bind-response=")) options.bind_response = std::stoul(arg.substr(16));
    if (arg == "--hold-start") options.hold_start = true;
    if (arg.starts_with("--trigger-description=")) {
      options.trigger_description = QString::fromStdString(arg.substr(22));
    }
    if (arg.starts_with("--rebind-response=")) options.rebind_response = std::stoul(arg.substr(18));
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  Portal portal(bus, options);
  // The object is registered before the name is taken, so a client that sees the name finds the
  // object behind it. SubPath brings in calls on the session paths below it. A name that is
  // already owned fails here too.
  if (!bus.registerVirtualObject(kDesktop, &portal, QDBusConnection::SubPath) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "portal stand-in: %s\n", bus.lastError().message().toUtf8().constData());
    return 1;
  }
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string buffer;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char chunk[512];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // End of input means the test closed the pipe or ended; quitting keeps the process from
    // outliving it.
    if (n <= 0) {
      QCoreApplication::quit();
      return;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    // A read may end inside a line or hold several. "activate dic" stays in the buffer until
    // "tate" and a newline arrive; two full lines in one read run in order.
    for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
      portal.command(QString::fromStdString(buffer.substr(0, end)));
      buffer.erase(0, end + 1);
    }
  });
  // Said only once the name is owned and the input is watched, since the tests take this line as
  // leave to connect and send commands.
  say(QStringLiteral("ready"));
  return app.exec();
}
