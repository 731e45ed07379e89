/*
 * Turns KEY_FN records from evdev sources into Fn values for the tap logic. The reader thread
 * calls the handlers, which share one FnState: a scan code is kept for its source until the report
 * ends, so that a key in the same report can be logged with it. install_evdev_fn_monitor picks the
 * devices and the folder; watch_fn_events does the wiring.
 */
#include "fn_monitor.h"

#include <linux/input.h>

#include <optional>

#include "core/input/tap_logic.h"
#include "core/log.h"

namespace mirvo::linux_backend {

namespace {

// Remembers, per source, the HID usage the kernel reports (MSC_SCAN) just before a key
// within the same report.
struct FnState {
  std::shared_ptr<SharedInputRuntime> runtime;
  std::vector<std::optional<std::uint32_t>> scans;

  void handle(std::size_t index, const input_event& ev) {
    // Sources can appear after the start with positions past the initial count, so the vector
    // grows before the reference into it is taken.
    if (index >= scans.size()) scans.resize(index + 1);
    auto& scan = scans[index];
    if (ev.type == EV_MSC && ev.code == MSC_SCAN) {
      scan = static_cast<std::uint32_t>(ev.value);
    } else if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
      // A scan code belongs to one report; kept longer, it would be logged with a later key that
      // came without one.
      scan.reset();
    } else if (ev.type == EV_KEY && ev.code == KEY_FN && ev.value != 2) {
      // Auto-repeat (2) is left out: the HID element reports changes of its value only.
      // The usage logged is the one the kernel saw, else the Fn element's own.
      const std::uint32_t page = scan ? (*scan >> 16) : 0xFF;
      // A scan of 0x00FF0003 splits into page 0xFF and usage 0x3, the same pair used when the
      // report carried none.
      const std::uint32_t usage = scan ? (*scan & 0xFFFF) : 0x3;
      log_fn_hid_candidate(page, usage, ev.value);
      apply_fn_hid_value(*runtime, ev.value, MonoClock::now());
    }
  }
};

bool reports_fn_key(int fd) { return reports_key(fd, KEY_FN); }

}  // namespace

Result<std::unique_ptr<TapHandle>> watch_fn_events(std::vector<UniqueFd> sources,
                                                   std::shared_ptr<SharedInputRuntime> runtime,
                                                   std::optional<DeviceFolder> folder) {
  auto state = std::make_shared<FnState>();
  state->runtime = std::move(runtime);
  state->scans.resize(sources.size());
  EvdevHandlers handlers;
  handlers.event = [state](std::size_t index, const input_event& ev) { state->handle(index, ev); };
  handlers.added = [state](std::size_t index) {
    if (index >= state->scans.size()) state->scans.resize(index + 1);
    // The position may have belonged to a device now gone, whose last scan code must not be paired
    // with a key of the new one.
    state->scans[index].reset();
  };
  return watch_input_events(std::move(sources), "mirvo-fn-evdev", std::move(handlers),
                            std::move(folder));
}

Result<std::unique_ptr<TapHandle>> install_evdev_fn_monitor(
    std::shared_ptr<SharedInputRuntime> runtime) {
  auto keyboards = open_input_devices(reports_fn_key);
  // An empty list is an error here, before a thread or folder watch is started.
  if (keyboards.empty()) {
    return fail(
        "no readable keyboard in /dev/input reports the Fn key (KEY_FN); "
        "reading it needs access to the keyboard's event device");
  }
  auto monitor = watch_fn_events(std::move(keyboards), std::move(runtime),
                                 DeviceFolder{"/dev/input", reports_fn_key});
  if (monitor) log_line("IOHID Fn tap installed");
  return monitor;
}

}  // namespace mirvo::linux_backend
