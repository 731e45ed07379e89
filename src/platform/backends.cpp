#include "backends.h"

#include "audio/qt_microphone.h"
#include "linux/permissions.h"
#include "linux/updater.h"
#include "session.h"
#include "wayland/virtual_keyboard_typer.h"
#include "x11/xtest_typer.h"

namespace mirvo::linux_backend {

std::unique_ptr<Microphone> make_microphone() { return make_qt_microphone(); }
std::unique_ptr<Permissions> make_permissions(
    std::function<void(SettingsPane pane, bool granted)> open_pane) {
  return make_session_permissions(std::move(open_pane));
}
namespace {

constexpr const char* kNoTyping = "Accessibility permission is required to type text";

// A Wayland session whose compositor offers no way to type into other windows.
class NoTyping final : public TextInserter {
 public:
  Status insert_text(const std::string& text) override {
    if (text.empty()) return {};
    return fail(kNoTyping);
  }
};

}  // namespace

TypingChoice choose_text_inserter() {
  if (detect_session() == SessionKind::X11) return {make_xtest_typer(), "XTest", {}};
  auto keyboard = make_virtual_keyboard_typer();
  if (keyboard) return {std::move(*keyboard), "the Wayland virtual keyboard", {}};
  return {std::make_unique<NoTyping>(), {}, keyboard.error()};
}

std::unique_ptr<TextInserter> make_text_inserter() { return choose_text_inserter().inserter; }
std::unique_ptr<Updater> make_updater() { return make_disabled_updater(); }

}  // namespace mirvo::linux_backend
