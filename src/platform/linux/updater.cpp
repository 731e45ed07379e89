#include "updater.h"

#include <mutex>

#include "core/log.h"

namespace mirvo::linux_backend {

namespace {

// There is no update framework to load on Linux: initialisation keeps its calling pattern
// (lazy, set once, silent disabling) and never finds one, so the check does nothing.
class NoUpdater final : public Updater {
 public:
  void initialize() override {
    if (controller_started_) return;
    log_line("Sparkle framework is not bundled; automatic updates are disabled");
  }

  void check_for_updates() override {
    initialize();
    if (!controller_started_) return;
  }

 private:
  bool controller_started_ = false;
};

}  // namespace

std::unique_ptr<Updater> make_disabled_updater() { return std::make_unique<NoUpdater>(); }

}  // namespace mirvo::linux_backend
