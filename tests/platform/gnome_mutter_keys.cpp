// Presses keys in a GNOME desktop the way a remote desktop client of mutter does, through
// mutter's own D-Bus interface (org.gnome.Mutter.RemoteDesktop), for the tests: a key the test
// sends reaches whichever window has the focus, the desktop's dialogs too. Runs as the
// desktop's user (the bus serves only its user) and keeps its session while it runs.
//   gnome_mutter_keys      prints "ready" once its session is started, then for each line
//                          KEYSYM (hex, "ff0d" for Return) read from standard input presses
//                          and releases that keysym and prints "pressed".
// Errors go to standard error; the exit status is 1 after one.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <cstdint>
#include <iostream>
#include <string>

namespace {

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";

bool failed(const QDBusError& error, const char* what) {
  if (!error.isValid()) return false;
  std::cerr << what << ": " << error.message().toStdString() << std::endl;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  QDBusInterface desktop(kService, "/org/gnome/Mutter/RemoteDesktop", kService, bus);
  const QDBusReply<QDBusObjectPath> created = desktop.call("CreateSession");
  if (failed(created.error(), "CreateSession")) return 1;
  QDBusInterface session(kService, created.value().path(), QString(kService) + ".Session", bus);
  if (failed(session.call("Start"), "Start")) return 1;
  std::cout << "ready" << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    const auto keysym = static_cast<std::uint32_t>(std::stoul(line, nullptr, 16));
    for (const bool pressed : {true, false}) {
      if (failed(session.call("NotifyKeyboardKeysym", keysym, pressed), "NotifyKeyboardKeysym")) {
        return 1;
      }
    }
    std::cout << "pressed" << std::endl;
  }
  session.call("Stop");
  return 0;
}
