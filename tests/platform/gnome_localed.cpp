// Answers for systemd-localed on a private system bus: the machine's keyboard layout, which
// mutter takes when no GNOME Shell sets the user's input sources (a desktop of the tests has
// no system services, and the machine's own must not change).
//   gnome_localed LAYOUT   owns org.freedesktop.locale1 on $DBUS_SYSTEM_BUS_ADDRESS, gives
//                          X11Layout=LAYOUT (X11Variant and X11Options empty) to Get and
//                          GetAll, prints "ready" once the name is its own, and runs until
//                          ended.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QVariantMap>

#include <iostream>

namespace {

class Locale : public QDBusVirtualObject {
 public:
  explicit Locale(QString layout) {
    properties_["X11Layout"] = layout;
    properties_["X11Model"] = QString("pc105");
    properties_["X11Variant"] = QString();
    properties_["X11Options"] = QString();
  }

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.DBus.Properties") return false;
    QDBusMessage reply;
    if (message.member() == "GetAll") {
      reply = message.createReply(QVariant::fromValue(properties_));
    } else if (message.member() == "Get" && message.arguments().size() == 2 &&
               properties_.contains(message.arguments()[1].toString())) {
      reply = message.createReply(
          QVariant::fromValue(QDBusVariant(properties_[message.arguments()[1].toString()])));
    } else {
      reply = message.createErrorReply("org.freedesktop.DBus.Error.UnknownProperty",
                                       "no such property");
    }
    return connection.send(reply);
  }

 private:
  QVariantMap properties_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: gnome_localed LAYOUT" << std::endl;
    return 2;
  }
  QDBusConnection bus = QDBusConnection::systemBus();
  Locale locale{QString::fromUtf8(argv[1])};
  if (!bus.registerVirtualObject("/org/freedesktop/locale1", &locale) ||
      !bus.registerService("org.freedesktop.locale1")) {
    std::cerr << "could not answer as org.freedesktop.locale1: "
              << bus.lastError().message().toStdString() << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  return app.exec();
}
