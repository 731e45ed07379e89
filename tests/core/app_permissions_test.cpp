// The permission commands of the menu and the onboarding window, and the tap retry.
#include <functional>

#include "app_harness.h"

namespace mirvo {
namespace {

using testing::AppHarness;
using Calls = std::vector<std::string>;

// The lists calls and statuses are compared whole and in order, so an extra, missing or swapped
// entry fails the row. An empty statuses list means that the command must leave the status alone.
struct Case {
  const char* name;
  AppCommand command;
  std::function<void(AppHarness&)> setup;  // after launch
  Calls calls;
  std::vector<std::string> statuses;
  bool tap_after;
};

// Cases with a setup start without the keyboard tap: its installation fails at launch
// and the setup says what has changed since.
std::vector<Case> cases() {
  const auto tap_missing_granted_now = [](AppHarness& h) { h.fp.taps.keyboard_error.reset(); };
  const auto tap_refused = [](AppHarness& h) { h.fp.taps.keyboard_error = "refused"; };
  // The fake would accept the tap again here, so a tap that is still absent afterwards shows that
  // the missing permission alone holds the installation back.
  const auto no_input_monitoring = [](AppHarness& h) {
    h.fp.taps.keyboard_error.reset();
    h.fp.permissions.input_monitoring = false;
  };
  // Where a settings pane is opened, the system request comes first in the list. A refused tap is
  // reported twice by RequestPermissions but once by RecheckPermissions, so the repeated text in
  // that row is intended.
  return {
      {"RequestPermissions, everything granted",
       cmd::RequestPermissions{},
       nullptr,
       {"request_all"},
       {},
       true},
      {"RequestPermissions installs a missing tap",
       cmd::RequestPermissions{},
       tap_missing_granted_now,
       {"request_all"},
       {"Pronto (Fn)"},
       true},
      {"RequestPermissions, tap still refused",
       cmd::RequestPermissions{},
       tap_refused,
       {"request_all"},
       {"Libere Input Monitoring", "Libere Input Monitoring"},
       false},
      {"RequestPermissions without input monitoring",
       cmd::RequestPermissions{},
       no_input_monitoring,
       {"request_all"},
       {"Libere Input Monitoring"},
       false},
      {"RequestMicrophone",
       cmd::RequestMicrophone{},
       nullptr,
       {"request_microphone"},
       {"Permita o microfone"},
       true},
      {"RequestInputMonitoring, tap present",
       cmd::RequestInputMonitoring{},
       nullptr,
       {"request_listen_event_access", "open_pane:input_monitoring"},
       {},
       true},
      {"RequestInputMonitoring installs the tap",
       cmd::RequestInputMonitoring{},
       tap_missing_granted_now,
       {"request_listen_event_access", "open_pane:input_monitoring"},
       {"Pronto (Fn)"},
       true},
      {"RequestInputMonitoring, still missing",
       cmd::RequestInputMonitoring{},
       no_input_monitoring,
       {"request_listen_event_access", "open_pane:input_monitoring"},
       {"Libere Input Monitoring"},
       false},
      {"RequestAccessibility",
       cmd::RequestAccessibility{},
       nullptr,
       {"request_accessibility_access", "open_pane:accessibility"},
       {"Libere Acessibilidade"},
       true},
      {"RecheckPermissions, nothing missing", cmd::RecheckPermissions{}, nullptr, {}, {}, true},
      {"RecheckPermissions installs the tap",
       cmd::RecheckPermissions{},
       tap_missing_granted_now,
       {},
       {"Pronto (Fn)"},
       true},
      {"RecheckPermissions, tap refused",
       cmd::RecheckPermissions{},
       tap_refused,
       {},
       {"Libere Input Monitoring"},
       false},
  };
}

TEST(PermissionCommands, Table) {
  // The loop keeps the vector returned by cases() alive until it ends, so the reference c stays
  // valid in every round.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    // Must come before launch, which makes the first attempt to install the tap. Rows without a
    // setup therefore start with the tap in place.
    if (c.setup) h.fp.taps.keyboard_error = "not granted yet";
    h.launch(testing::ready_config());
    if (c.setup) {
      ASSERT_EQ(h.app->input_tap(), nullptr);
      c.setup(h);
    }
    // Launch may have asked for permissions and set statuses of its own; clearing both logs leaves
    // only the effects of the command under test.
    h.fp.permissions.calls.clear();
    h.fp.status.history.clear();
    h.send(c.command);
    EXPECT_EQ(h.fp.permissions.calls, c.calls);
    EXPECT_EQ(h.statuses(), c.statuses);
    EXPECT_EQ(h.app->input_tap() != nullptr, c.tap_after);
  }
}

// The microphone and accessibility requests work without mentioning the login, while the commands
// that would go on to install the tap report that it is missing. Only RequestPermissions begins
// with the request to log in.
TEST(PermissionCommands, WithoutLoginOnlyRequestPermissionsAsksForIt) {
  struct LoggedOut {
    AppCommand command;
    std::vector<std::string> statuses;
  };
  const LoggedOut cases[] = {
      {cmd::RequestPermissions{}, {"Entre na plataforma", "Login necessário"}},
      {cmd::RequestMicrophone{}, {"Permita o microfone"}},
      {cmd::RequestInputMonitoring{}, {"Login necessário", "Libere Input Monitoring"}},
      {cmd::RequestAccessibility{}, {"Libere Acessibilidade"}},
      {cmd::RecheckPermissions{}, {"Login necessário"}},
  };
  for (const LoggedOut& c : cases) {
    SCOPED_TRACE(command_name(c.command));
    AppHarness h;
    h.launch(testing::fresh_config());
    // The user declines the login dialog, so the application stays logged out for the whole row.
    h.fp.login_dialog.answer = false;
    h.fp.status.history.clear();
    h.send(c.command);
    EXPECT_EQ(h.statuses(), c.statuses);
    // These counters are not cleared after launch, so the sum of 0 covers the start as well as the
    // command, for the keyboard tap and the Fn tap alike.
    EXPECT_EQ(h.fp.taps.keyboard_installs + h.fp.taps.fn_installs, 0) << "no tap while logged out";
  }
}

}  // namespace
}  // namespace mirvo
