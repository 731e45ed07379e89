#include "backends.h"

#include "audio/qt_microphone.h"
#include "linux/permissions.h"
#include "linux/updater.h"
#include "x11/xtest_typer.h"

namespace mirvo::linux_backend {

std::unique_ptr<Microphone> make_microphone() { return make_qt_microphone(); }
std::unique_ptr<Permissions> make_permissions(
    std::function<void(SettingsPane pane, bool granted)> open_pane) {
  return make_x11_permissions(std::move(open_pane));
}
std::unique_ptr<TextInserter> make_text_inserter() { return make_xtest_typer(); }
std::unique_ptr<Updater> make_updater() { return make_disabled_updater(); }

}  // namespace mirvo::linux_backend
