// Runs as the desktop's user, next to its portal (a portal only serves callers of its own
// user), and reports on standard output, one line each, what the app's portal code got:
//   kde_portal_probe shortcuts [SECONDS]  binds the dictation shortcut, then prints the
//                                         commands its activations send, for SECONDS;
//   kde_portal_probe type TEXT            types TEXT with the typer the application would
//                                         choose in this session (through the remote desktop
//                                         portal as far as the compositor's keymap goes);
//   kde_portal_probe type-waiting TEXT    the same, waiting for the user's answer as a
//                                         command line does;
//   kde_portal_probe type-later TEXT      makes the typer as the application does (which
//                                         starts the session and so asks the user), and
//                                         types TEXT once a line comes on standard input;
//   kde_portal_probe type-pasting TEXT    types TEXT as the application does, with its
//                                         clipboard to paste what the keymap cannot type,
//                                         waiting for the user's answer; keeps the clipboard
//                                         until a line comes on standard input;
//   kde_portal_probe type-pasting-later TEXT  the same, but as type-later: TEXT once a line
//                                         comes (after the user's answer, with the field
//                                         focused again);
//   kde_portal_probe copy TEXT            puts TEXT on the clipboard as the application does
//                                         with a text it could not type; keeps it until a
//                                         line comes on standard input;
//   kde_portal_probe caps-lock TEXT       the same with the app's typer and keymap reader,
//                                         but Caps_Lock is pressed through its session before
//                                         TEXT and again after it; says first whether the
//                                         desktop told the lock ("caps lock locked").
// The app's own log lines go to standard error.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "base/clock.h"
#include "core/channel.h"
#include "core/command.h"
#include "core/input/input_runtime.h"
#include "core/input/key_codes.h"
#include "platform/backends.h"
#include "platform/pasting_clipboard.h"
#include "platform/portal/global_shortcuts.h"
#include "platform/portal/remote_desktop_typer.h"
#include "platform/wayland/compositor_keymap.h"
#include "support/wait_until.h"

namespace {

using namespace mirvo;

void say(const std::string& line) { std::cout << line << std::endl; }

const char* state_name(portal::ShortcutPortalState state) {
  switch (state) {
    case portal::ShortcutPortalState::Starting: return "starting";
    case portal::ShortcutPortalState::Unavailable: return "unavailable";
    case portal::ShortcutPortalState::Cancelled: return "cancelled";
    case portal::ShortcutPortalState::Failed: return "failed";
    case portal::ShortcutPortalState::Bound: return "bound";
    case portal::ShortcutPortalState::Closed: return "closed";
  }
  return "?";
}

int shortcuts(QCoreApplication& app, int seconds) {
  const Clock& clock = system_clock();
  Channel channel = make_channel();
  const Trigger trigger = Hotkey{keys::kSpaceKeyCode, keys::kFlagControl};
  auto runtime = std::make_shared<SharedInputRuntime>(trigger, channel.sender);
  auto bound = portal::GlobalShortcuts::start(QDBusConnection::sessionBus(), "mirvo-recorder",
                                              trigger, runtime, clock);
  bool settled = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!settled && bound->state() != portal::ShortcutPortalState::Starting) {
      settled = true;
      say(std::string("state ") + state_name(bound->state()));
      say("trigger " + bound->bound_trigger());
      if (bound->state() != portal::ShortcutPortalState::Bound) app.exit(1);
      QTimer::singleShot(std::chrono::seconds(seconds), &app, [&] { app.exit(0); });
    }
    while (auto command = channel.receiver.try_recv()) {
      say("command " + std::string(command_name(*command)));
    }
  });
  poll.start(20);
  return app.exec();
}

// The typer the application would choose in this session, made as the application makes it.
enum class When { at_once, waiting, on_line, pasting, pasting_on_line };

int type(const std::string& text, When when = When::at_once) {
  mirvo::linux_backend::PortalTyping portal;
  const bool pasting = when == When::pasting || when == When::pasting_on_line;
  portal.wait_for_answer = when == When::waiting || when == When::pasting;
  if (pasting) {
    portal.clipboard = mirvo::linux_backend::make_session_clipboard();
    if (!portal.clipboard) say("no clipboard");
  }
  portal.store_token = [](const std::string&) { say("token stored"); };
  mirvo::linux_backend::TypingChoice choice =
      mirvo::linux_backend::choose_text_inserter(std::move(portal));
  say("mechanism " + choice.mechanism);
  std::string go;
  if ((when == When::on_line || when == When::pasting_on_line) && !std::getline(std::cin, go)) {
    return 1;
  }
  const Status typed = choice.inserter->insert_text(text);
  say(typed ? std::string("typed")
            : "failed " + typed.error() + " after " +
                  std::to_string(choice.inserter->typed_before_failure()) + " bytes");
  // The clipboard lives as long as its owner, this process: it stays until told to go.
  if (pasting) std::getline(std::cin, go);
  return typed ? 0 : 1;
}

// TEXT put on the session's clipboard as the application puts an untyped text there; kept
// until a line comes on standard input.
int copy(const std::string& text) {
  auto clipboard = mirvo::linux_backend::make_session_clipboard();
  if (!clipboard) {
    say("no clipboard");
    return 1;
  }
  clipboard->set_text(text);
  say("copied");
  std::string go;
  std::getline(std::cin, go);
  return 0;
}

// TEXT typed with Caps Lock locked in the desktop: the typer's keymap is the compositor's (for
// the lock it reports) with one more character, a private one, that its session sends as
// Caps_Lock.
constexpr char32_t kCapsLock = 0xe000;
constexpr std::uint32_t kCapsLockKeysym = 0xffe5;

int type_with_caps_lock(const std::string& text) {
  auto compositor = mirvo::linux_backend::CompositorKeymap::connect();
  if (!compositor) {
    say("failed " + compositor.error());
    return 1;
  }
  std::shared_ptr<const mirvo::linux_backend::CompositorKeymap> reader = std::move(*compositor);
  portal::RemoteDesktopTyping typing;
  typing.session_wait = typing.answer_limit;
  typing.keymap = [reader]() -> std::shared_ptr<const portal::KeysymsByCharacter> {
    auto table = reader->current();
    if (!table) return nullptr;
    auto with_caps_lock = std::make_shared<portal::KeysymsByCharacter>(*table);
    (*with_caps_lock)[kCapsLock] = {kCapsLockKeysym};
    return with_caps_lock;
  };
  auto typer = portal::make_remote_desktop_typer(
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("probe-typing")),
      std::move(typing));
  if (!typer) {
    say("failed " + typer.error());
    return 1;
  }
  const std::string caps_lock = "\xee\x80\x80";  // U+E000
  const Status pressed = (*typer)->insert_text(caps_lock);
  if (!pressed) {
    say("failed " + pressed.error());
    return 1;
  }
  // The desktop tells the new state when it has taken the key in.
  const bool told = testing::wait_until([&] { return reader->caps_lock_locked().value_or(false); },
                                        std::chrono::seconds(10));
  say(told                         ? "caps lock locked"
      : reader->caps_lock_locked() ? "caps lock unlocked"
                                   : "caps lock not told");
  const Status typed = (*typer)->insert_text(text);
  say(typed ? std::string("typed")
            : "failed " + typed.error() + " after " +
                  std::to_string((*typer)->typed_before_failure()) + " bytes");
  const Status released = (*typer)->insert_text(caps_lock);
  if (!released) say("failed " + released.error());
  return typed && released ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "shortcuts") return shortcuts(app, argc > 2 ? std::stoi(argv[2]) : 0);
  if (mode == "type" && argc > 2) return type(argv[2]);
  if (mode == "type-waiting" && argc > 2) return type(argv[2], When::waiting);
  if (mode == "type-later" && argc > 2) return type(argv[2], When::on_line);
  if (mode == "type-pasting" && argc > 2) return type(argv[2], When::pasting);
  if (mode == "type-pasting-later" && argc > 2) return type(argv[2], When::pasting_on_line);
  if (mode == "copy" && argc > 2) return copy(argv[2]);
  if (mode == "caps-lock" && argc > 2) return type_with_caps_lock(argv[2]);
  std::fprintf(stderr,
               "usage: kde_portal_probe shortcuts [SECONDS] | type TEXT | type-waiting TEXT | "
               "type-later TEXT | caps-lock TEXT\n");
  return 2;
}
