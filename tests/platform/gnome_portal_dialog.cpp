// Answers the dialogs of GNOME's desktop portal the way a screen reader would, through the
// accessibility bus, where GTK lists each window's widgets and lets a client press them: the
// tests click "Allow remote interaction" and "Share" as the user would. Runs as the desktop's
// user (its bus serves only its user).
//   gnome_portal_dialog   for each line "ROLE NAME" read from standard input ("switch Allow
//                         remote interaction"), does the first action of the first widget of
//                         that role and name in any window (a button's click, a switch's
//                         toggle) and answers "done"; "none" when there is no such widget
//                         or it takes no action (yet: an insensitive button), "failed" (and
//                         why on standard error) when the call failed.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Accessible {
  QString service;
  QString path;
};

QDBusMessage accessible_call(const Accessible& object, const char* method) {
  return QDBusMessage::createMethodCall(object.service, object.path, "org.a11y.atspi.Accessible",
                                        method);
}

std::vector<Accessible> children(QDBusConnection& bus, const Accessible& parent) {
  const QDBusMessage answer = bus.call(accessible_call(parent, "GetChildren"));
  std::vector<Accessible> found;
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return found;
  const auto list = answer.arguments().first().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    Accessible child;
    QDBusObjectPath path;
    list.beginStructure();
    list >> child.service >> path;
    list.endStructure();
    child.path = path.path();
    found.push_back(child);
  }
  list.endArray();
  return found;
}

QString role_of(QDBusConnection& bus, const Accessible& object) {
  const QDBusReply<QString> role = bus.call(accessible_call(object, "GetRoleName"));
  return role.isValid() ? role.value() : QString();
}

QString name_of(QDBusConnection& bus, const Accessible& object) {
  QDBusMessage get = QDBusMessage::createMethodCall(object.service, object.path,
                                                    "org.freedesktop.DBus.Properties", "Get");
  get << QString("org.a11y.atspi.Accessible") << QString("Name");
  const QDBusReply<QDBusVariant> name = bus.call(get);
  return name.isValid() ? name.value().variant().toString() : QString();
}

// The first object of `role` named `name` under `root`, depth first.
std::optional<Accessible> find(QDBusConnection& bus, const Accessible& root, const QString& role,
                               const QString& name) {
  for (const Accessible& child : children(bus, root)) {
    if (name_of(bus, child) == name && role_of(bus, child) == role) return child;
    if (auto found = find(bus, child, role, name)) return found;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusInterface a11y("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                      QDBusConnection::sessionBus());
  const QDBusReply<QString> address = a11y.call("GetAddress");
  if (!address.isValid()) {
    std::cerr << "no accessibility bus: " << address.error().message().toStdString() << std::endl;
    return 1;
  }
  QDBusConnection bus = QDBusConnection::connectToBus(address.value(), "accessibility");
  const Accessible registry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};

  std::string line;
  while (std::getline(std::cin, line)) {
    const std::size_t space = line.find(' ');
    const auto widget =
        find(bus, registry, QString::fromStdString(line.substr(0, space)),
             QString::fromStdString(space == std::string::npos ? "" : line.substr(space + 1)));
    if (!widget) {
      std::cout << "none" << std::endl;
      continue;
    }
    QDBusMessage act = QDBusMessage::createMethodCall(widget->service, widget->path,
                                                      "org.a11y.atspi.Action", "DoAction");
    act << 0;
    const QDBusReply<bool> done = bus.call(act);
    if (!done.isValid()) {
      std::cerr << "the action of " << line << " failed: " << done.error().message().toStdString()
                << std::endl;
      std::cout << "failed" << std::endl;
      continue;
    }
    if (!done.value()) {  // not yet: GTK refuses the action of a widget that is insensitive
      std::cout << "none" << std::endl;
      continue;
    }
    std::cout << "done" << std::endl;
  }
  return 0;
}
