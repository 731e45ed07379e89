// Plugs a keyboard into a GNOME desktop without a screen. Headless mutter has no input device,
// so its seat offers clients no keyboard: a client learns no keymap, and the first keys of the
// first device that appears are lost while clients take up the new keyboard. A remote desktop
// session of mutter's own (org.gnome.Mutter.RemoteDesktop) brings a virtual keyboard — made at
// its first key, here a Shift pressed and released — that stays while the session does, as a
// real keyboard stays plugged in. Runs as the desktop's user (the bus serves only its user);
// prints "ready" once the key is sent and keeps the session until standard input closes.
// Errors go to standard error, with exit status 1.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <cstdint>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
  QDBusConnection bus = QDBusConnection::sessionBus();
  QDBusInterface desktop(kService, "/org/gnome/Mutter/RemoteDesktop", kService, bus);
  const QDBusReply<QDBusObjectPath> created = desktop.call("CreateSession");
  if (!created.isValid()) {
    std::cerr << "CreateSession: " << created.error().message().toStdString() << std::endl;
    return 1;
  }
  QDBusInterface session(kService, created.value().path(), QString(kService) + ".Session", bus);
  const QDBusMessage started = session.call("Start");
  if (started.type() != QDBusMessage::ReplyMessage) {
    std::cerr << "Start: " << started.errorMessage().toStdString() << std::endl;
    return 1;
  }
  constexpr std::uint32_t kShift = 0xffe1;
  for (const bool pressed : {true, false}) {
    const QDBusMessage sent = session.call("NotifyKeyboardKeysym", kShift, pressed);
    if (sent.type() != QDBusMessage::ReplyMessage) {
      std::cerr << "NotifyKeyboardKeysym: " << sent.errorMessage().toStdString() << std::endl;
      return 1;
    }
  }
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
