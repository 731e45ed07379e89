/*
 * Decides at run time how this session types text and who holds its clipboard. Both decisions
 * start from `detect_session`; on Wayland they try one mechanism after another and take the first
 * that connects. The errors of those passed over are not lost: the clipboard logs them, and the
 * typer returns them as the `reason` of its `TypingChoice`. When nothing can type, the caller
 * still gets an inserter, one that refuses any text but the empty one.
 */
#include "backends.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdlib>

#include "audio/qt_microphone.h"
#include "core/log.h"
#include "linux/permissions.h"
#include "linux/updater.h"
#include "portal/remote_desktop_typer.h"
#include "session.h"
#include "wayland/compositor_keymap.h"
#include "wayland/data_control_clipboard.h"
#include "wayland/virtual_keyboard_typer.h"
#include "x11/selection_clipboard.h"
#include "x11/xtest_typer.h"

namespace mirvo::linux_backend {

std::unique_ptr<Microphone> make_microphone() { return make_qt_microphone(); }
std::unique_ptr<Permissions> make_permissions(
    std::function<void(SettingsPane pane, bool granted)> open_pane) {
  return make_session_permissions(std::move(open_pane));
}
namespace {

// The installed .desktop file's name, what the portals know the app by.
constexpr const char* kDesktopAppId = "mirvo-recorder";
constexpr const char* kNoTyping = "Accessibility permission is required to type text";

// A Wayland session whose compositor offers no way to type into other windows.
class NoTyping final : public TextInserter {
 public:
  Status insert_text(const std::string& text) override {
    // Nothing to type counts as done, so an empty text does not raise the permission message.
    if (text.empty()) return {};
    return fail(kNoTyping);
  }
};

}  // namespace

std::shared_ptr<PastingClipboard> make_session_clipboard() {
  if (detect_session() != SessionKind::Wayland) return nullptr;
  auto clipboard = DataControlClipboard::connect();
  if (clipboard) return std::move(*clipboard);
  const char* x_display = std::getenv("DISPLAY");
  // A DISPLAY that is set but empty counts as no display.
  if (!x_display || !*x_display) {
    log_line("Wayland clipboard: no data control (" + clipboard.error() +
             ") and no X display; the clipboard goes through the toolkit");
    return nullptr;
  }
  // mutter hands the selection of an X11 client of its XWayland to its Wayland clients.
  auto selection = SelectionClipboard::connect();
  if (!selection) {
    log_line("Wayland clipboard: no data control (" + clipboard.error() +
             "), and the X11 selection cannot be held (" + selection.error() +
             "); the clipboard goes through the toolkit");
    return nullptr;
  }
  log_line("Wayland clipboard: no data control (" + clipboard.error() +
           "); the clipboard is held as the X11 selection of XWayland");
  return std::move(*selection);
}

TypingChoice choose_text_inserter(PortalTyping portal) {
  if (detect_session() == SessionKind::X11)
    return {make_xtest_typer(), "XTest", {}, TypingMechanism::KeyEvents};
  auto keyboard = make_virtual_keyboard_typer();
  if (keyboard) {
    return {
        std::move(*keyboard), "the Wayland virtual keyboard", {}, TypingMechanism::VirtualKeyboard};
  }
  // Kept even if the portal works: it then tells why the virtual keyboard was passed over. If the
  // portal fails too, its error is appended after a semicolon.
  std::string reason = keyboard.error();
  if (!QCoreApplication::instance()) {
    // `kind` is left out here and in the last return, so it keeps its default,
    // `TypingMechanism::Clipboard`.
    return {std::make_unique<NoTyping>(), {}, reason + "; no remote desktop portal without Qt"};
  }
  // A connection of its own: the app id is registered before its first portal call.
  portal::RemoteDesktopTyping typing;
  typing.app_id = kDesktopAppId;
  typing.restore_token = std::move(portal.restore_token);
  typing.store_token = std::move(portal.store_token);
  // Stretches the wait for a session to the full time the user has to answer; without the flag the
  // typer's own default stays.
  if (portal.wait_for_answer) typing.session_wait = typing.answer_limit;
  if (auto clipboard = std::move(portal.clipboard)) {
    // The callback captures the shared pointer by value, so the clipboard lives at least as long
    // as the callback does.
    typing.paste = [clipboard](const std::string& rest,
                               const std::function<Status()>& press_paste) {
      return clipboard->paste(rest, press_paste);
    };
  }
  // What the desktop can type: it drops keysyms its keymap lacks without a word.
  if (auto keymap = CompositorKeymap::connect()) {
    // A std::function needs a copyable callable, so the lambda holds the keymap through a shared
    // pointer, which also keeps the object alive for later calls.
    std::shared_ptr<CompositorKeymap> shared = std::move(*keymap);
    typing.keymap = [shared] { return shared->current(); };
  } else {
    // Not fatal: the typer is still made, with `typing.keymap` left as it was.
    log_line("RemoteDesktop portal: the compositor's keymap cannot be read: " + keymap.error());
  }
  auto remote = portal::make_remote_desktop_typer(
      QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                    QStringLiteral("mirvo-portal-typing")),
      std::move(typing));
  if (remote) {
    return {std::move(*remote), "the remote desktop portal", reason,
            TypingMechanism::RemoteDesktopPortal};
  }
  return {std::make_unique<NoTyping>(), {}, reason + "; " + remote.error()};
}

std::unique_ptr<TextInserter> make_text_inserter(PortalTyping portal) {
  return choose_text_inserter(std::move(portal)).inserter;
}
std::unique_ptr<Updater> make_updater() { return make_disabled_updater(); }

}  // namespace mirvo::linux_backend
