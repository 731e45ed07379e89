// The global shortcut through the desktop portal, against a stand-in portal service on a
// private session bus: the app id registered, the session and the binding with the
// configured trigger, Activated/Deactivated reaching the trigger logic, the ways it ends
// without a shortcut (no portal, an older one, the user cancelling, a refusal), binding again
// when the trigger changes, and what the permissions page of a Wayland session makes of the
// portals.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/command.h"
#include "core/input/input_runtime.h"
#include "core/input/key_codes.h"
#include "core/log.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/permissions.h"
#include "platform/portal/global_shortcuts.h"
#include "platform/portal/shortcut_text.h"
#include "private_bus.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;
using portal::GlobalShortcuts;
using portal::ShortcutPortalState;

QDBusConnection connect(const std::string& address) {
  static std::atomic<int> count{0};
  return QDBusConnection::connectToBus(QString::fromStdString(address),
                                       QStringLiteral("mirvo-portal-test-%1").arg(++count));
}

TEST(PortalTriggerText, ConfiguredTriggersAsPortalShortcuts) {
  struct Case {
    Trigger trigger;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {Hotkey{keys::kSpaceKeyCode, keys::kFlagControl}, "CTRL+space"},
      {Hotkey{2, keys::kFlagCommand | keys::kFlagShift}, "SHIFT+LOGO+d"},
      {Hotkey{122, keys::kFlagOption | keys::kFlagSecondaryFn}, "ALT+F1"},
      {Hotkey{29, keys::kFlagControl | keys::kFlagOption | keys::kFlagAlphaShift}, "CTRL+ALT+0"},
      {Hotkey{116, 0}, "Page_Up"},
      {FnTrigger{}, std::nullopt},
      {Hotkey{59, keys::kFlagControl}, std::nullopt},  // the Control key alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(portal::portal_trigger_text(c.trigger), c.text) << c.text.value_or("(none)");
  }
}

class PortalShortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink([this](const std::string& line) { logs.push_back(line); });
    if (auto started = PrivateBus::start()) bus.emplace(std::move(*started));
    ASSERT_TRUE(bus.has_value()) << "dbus-daemon did not start";
    runtime = std::make_shared<SharedInputRuntime>(FnTrigger{}, channel.sender);
  }
  void TearDown() override { set_log_sink(nullptr); }

  // Starts the stand-in portal with `options` and waits until it owns its name.
  void start_portal(std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {MIRVO_PORTAL_STANDIN};
    argv.insert(argv.end(), options.begin(), options.end());
    ChildOptions child;
    child.environment.set["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
    child.input_pipe = true;
    portal = std::make_unique<ChildProcess>(argv, child);
    ASSERT_EQ(portal->read_line(20s), "ready") << portal->err();
  }

  // The shortcut session on its own connection, waited for until it settles.
  void start_shortcuts(const Trigger& trigger = Hotkey{keys::kSpaceKeyCode, keys::kFlagControl}) {
    shortcuts =
        GlobalShortcuts::start(connect(bus->address()), "mirvo-recorder", trigger, runtime, clock);
    ASSERT_TRUE(wait_until(
        [&] {
          QCoreApplication::processEvents();
          return shortcuts->state() != ShortcutPortalState::Starting;
        },
        20s, [] {}));
  }

  // Whether the shortcut comes to `state` while this thread answers the bus.
  bool reaches(ShortcutPortalState state) {
    return wait_until(
        [&] {
          QCoreApplication::processEvents();
          return shortcuts->state() == state;
        },
        20s, [] {});
  }

  // The portal's next line, while this thread answers the bus.
  std::string portal_line() {
    std::optional<std::string> line;
    wait_until(
        [&] {
          QCoreApplication::processEvents();
          line = portal->read_line(10ms);
          return line.has_value();
        },
        20s, [] {});
    return line.value_or("(nothing)");
  }

  // Sends a command to the stand-in; its signal is on the bus when it answers.
  void tell_portal(const std::string& command) {
    ASSERT_TRUE(portal->send_line(command));
    ASSERT_EQ(portal_line(), "done " + command);
  }

  // The commands sent to the application, once there are at least `count`.
  std::vector<std::string> received(std::size_t count) {
    std::vector<std::string> names;
    wait_until(
        [&] {
          QCoreApplication::processEvents();
          while (auto c = channel.receiver.try_recv()) names.emplace_back(command_name(*c));
          return names.size() >= count;
        },
        20s, [] {});
    return names;
  }

  bool logged(const std::string& line) const {
    for (const auto& l : logs) {
      if (l.starts_with(line)) return true;
    }
    return false;
  }

  std::optional<PrivateBus> bus;
  std::unique_ptr<ChildProcess> portal;
  Channel channel = make_channel();
  std::shared_ptr<SharedInputRuntime> runtime;
  fake::FakeClock clock;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::vector<std::string> logs;
};

TEST_F(PortalShortcuts, BindsTheDictateShortcutWithTheConfiguredTrigger) {
  start_portal();
  start_shortcuts(Hotkey{2, keys::kFlagCommand | keys::kFlagShift});
  ASSERT_EQ(shortcuts->state(), ShortcutPortalState::Bound);
  EXPECT_EQ(portal_line(), "Register mirvo-recorder");
  const std::string created = portal_line();
  ASSERT_TRUE(created.starts_with("CreateSession /org/freedesktop/portal/desktop/session/"))
      << created;
  EXPECT_EQ(portal_line(),
            "BindShortcuts dictate trigger=SHIFT+LOGO+d description=Ditar (segure para falar)");
  EXPECT_EQ(shortcuts->bound_trigger(), "Ctrl+Space");
  EXPECT_TRUE(logged("GlobalShortcuts portal: registered the app id mirvo-recorder"));
  EXPECT_TRUE(logged("GlobalShortcuts portal version 1"));
  EXPECT_TRUE(logged("GlobalShortcuts portal: session " + created.substr(14)));
  EXPECT_TRUE(logged("GlobalShortcuts portal: shortcut dictate bound to Ctrl+Space"));

  // Closing it ends the portal session.
  shortcuts.reset();
  EXPECT_EQ(portal_line(), "Close " + created.substr(14));
}

TEST_F(PortalShortcuts, FnAsksForControlSpace) {
  start_portal();
  start_shortcuts(FnTrigger{});
  ASSERT_EQ(shortcuts->state(), ShortcutPortalState::Bound);
  EXPECT_EQ(portal_line(), "Register mirvo-recorder");
  (void)portal_line();
  EXPECT_EQ(portal_line(),
            "BindShortcuts dictate trigger=CTRL+space description=Ditar (segure para falar)");
  EXPECT_TRUE(
      logged("GlobalShortcuts portal: the Fn key cannot be a portal shortcut; asking "
             "for CTRL+space instead"));
}

TEST_F(PortalShortcuts, ActivationsDriveTheTrigger) {
  struct Case {
    std::vector<std::string> events;
    std::vector<std::string> commands;
  };
  // The clock stands still, so a second press is always within the lock window.
  const std::vector<Case> cases = {
      {{"activate dictate", "deactivate dictate"}, {"TriggerPressed", "TriggerReleased"}},
      {{"activate dictate", "deactivate dictate", "activate dictate", "deactivate dictate",
        "activate dictate", "deactivate dictate"},
       {"TriggerPressed", "TriggerReleased", "LockRecording", "FinishRecording"}},
      // Another shortcut id, or another session's shortcut, is not the trigger (the last
      // press shows that the signals before it were seen).
      {{"activate other", "deactivate other",
        "activate dictate /org/freedesktop/portal/desktop/session/1_1/someone_else",
        "activate dictate"},
       {"TriggerPressed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.events));
    start_portal();
    runtime = std::make_shared<SharedInputRuntime>(FnTrigger{}, channel.sender);
    start_shortcuts();
    ASSERT_EQ(shortcuts->state(), ShortcutPortalState::Bound);
    for (int i = 0; i < 3; ++i) (void)portal_line();  // Register, CreateSession, BindShortcuts
    for (const auto& event : c.events) tell_portal(event);
    EXPECT_EQ(received(c.commands.size()), c.commands);
    shortcuts.reset();
  }
  EXPECT_TRUE(logged("GlobalShortcuts portal: dictate activated"));
  EXPECT_TRUE(logged("GlobalShortcuts portal: dictate deactivated"));
}

TEST_F(PortalShortcuts, WithoutARegistryThePortalStillBinds) {
  start_portal({"--without-registry"});
  start_shortcuts();
  EXPECT_EQ(shortcuts->state(), ShortcutPortalState::Bound);
  EXPECT_TRUE(
      logged("GlobalShortcuts portal: the portal registry did not take the app id "
             "mirvo-recorder"));
}

TEST_F(PortalShortcuts, EndsWithoutAShortcutWhenThePortalCannotGiveOne) {
  struct Case {
    std::optional<std::vector<std::string>> portal;  // none: no portal on the bus
    ShortcutPortalState state;
    std::string line;
  };
  const std::vector<Case> cases = {
      {std::nullopt, ShortcutPortalState::Unavailable,
       "GlobalShortcuts portal unavailable: no org.freedesktop.portal.Desktop on the session "
       "bus"},
      {std::vector<std::string>{"--without-shortcuts"}, ShortcutPortalState::Unavailable,
       "GlobalShortcuts portal unavailable: No such interface"},
      {std::vector<std::string>{"--create-response=1"}, ShortcutPortalState::Cancelled,
       "GlobalShortcuts portal: the user cancelled the session"},
      {std::vector<std::string>{"--bind-response=1"}, ShortcutPortalState::Cancelled,
       "GlobalShortcuts portal: the user cancelled binding the shortcut"},
      {std::vector<std::string>{"--bind-response=2"}, ShortcutPortalState::Failed,
       "GlobalShortcuts portal refused binding the shortcut (response 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.portal) start_portal(*c.portal);
    logs.clear();
    start_shortcuts();
    EXPECT_EQ(shortcuts->state(), c.state);
    EXPECT_TRUE(logged(c.line)) << ::testing::PrintToString(logs);
    shortcuts.reset();
    portal.reset();
  }
}

TEST_F(PortalShortcuts, ThePortalClosingTheSessionIsLogged) {
  start_portal();
  start_shortcuts();
  for (int i = 0; i < 3; ++i) (void)portal_line();
  tell_portal("close");
  EXPECT_TRUE(reaches(ShortcutPortalState::Closed));
  EXPECT_TRUE(logged("GlobalShortcuts portal: the portal closed the session"));
}

TEST_F(PortalShortcuts, ANewTriggerAsksAgainAfterACancelOrAClosedSession) {
  // The user cancelled the desktop's dialog: the same session asks again for the new key.
  start_portal({"--bind-response=1", "--rebind-response=0"});
  start_shortcuts();
  ASSERT_EQ(shortcuts->state(), ShortcutPortalState::Cancelled);
  for (int i = 0; i < 3; ++i) (void)portal_line();
  shortcuts->set_trigger(Hotkey{116, 0});
  EXPECT_EQ(portal_line(),
            "BindShortcuts dictate trigger=Page_Up description=Ditar (segure para falar)");
  ASSERT_TRUE(reaches(ShortcutPortalState::Bound));
  tell_portal("activate dictate");
  EXPECT_EQ(received(1), std::vector<std::string>{"TriggerPressed"});

  // The desktop closed the session: a new one, bound to the new key, whose activations count
  // once each.
  tell_portal("close");
  ASSERT_TRUE(reaches(ShortcutPortalState::Closed));
  shortcuts->set_trigger(Hotkey{121, 0});
  EXPECT_TRUE(portal_line().starts_with("CreateSession "));
  EXPECT_EQ(portal_line(),
            "BindShortcuts dictate trigger=Page_Down description=Ditar (segure para falar)");
  ASSERT_TRUE(reaches(ShortcutPortalState::Bound));
  // Release, second press (locks), press while locked (finishes): a signal delivered twice
  // would show up in between.
  for (const char* event :
       {"deactivate dictate", "activate dictate", "deactivate dictate", "activate dictate"}) {
    tell_portal(event);
  }
  EXPECT_EQ(received(3),
            (std::vector<std::string>{"TriggerReleased", "LockRecording", "FinishRecording"}));
  EXPECT_TRUE(
      logged("GlobalShortcuts portal: the configured shortcut changed; opening a new "
             "session"));
}

TEST_F(PortalShortcuts, ANewTriggerIsBoundAgainOnTheSameSession) {
  // This portal binds whatever is asked for, so what it bound shows what was asked.
  start_portal({"--trigger-description={preferred}"});
  start_shortcuts(Hotkey{keys::kSpaceKeyCode, keys::kFlagControl});
  ASSERT_EQ(shortcuts->state(), ShortcutPortalState::Bound);
  int changes = 0;
  shortcuts->set_on_change([&changes] { ++changes; });
  for (int i = 0; i < 3; ++i) (void)portal_line();  // Register, CreateSession, BindShortcuts
  EXPECT_EQ(shortcuts->bound_trigger(), "CTRL+space");

  struct Case {
    Trigger trigger;
    std::optional<std::string> bound;  // none: nothing is asked of the portal
  };
  const std::vector<Case> cases = {
      {Hotkey{2, keys::kFlagCommand | keys::kFlagShift}, "SHIFT+LOGO+d"},
      {Hotkey{2, keys::kFlagCommand | keys::kFlagShift}, std::nullopt},  // the same again
      // Fn has no portal name: Control+Space is asked for, as at start.
      {FnTrigger{}, "CTRL+space"},
      {Hotkey{keys::kSpaceKeyCode, keys::kFlagControl}, std::nullopt},  // what Fn asked for
      {Hotkey{122, keys::kFlagOption}, "ALT+F1"},
  };
  int expected_changes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound.value_or("(not asked)"));
    shortcuts->set_trigger(c.trigger);
    if (!c.bound) continue;  // the next case's line shows that nothing was sent in between
    // The stand-in answers "BindShortcuts on an unknown session" for any other session.
    EXPECT_EQ(portal_line(), "BindShortcuts dictate trigger=" + *c.bound +
                                 " description=Ditar (segure para falar)");
    ASSERT_TRUE(wait_until(
        [&] {
          QCoreApplication::processEvents();
          return shortcuts->bound_trigger() == *c.bound;
        },
        20s, [] {}));
    EXPECT_EQ(shortcuts->state(), ShortcutPortalState::Bound);
    EXPECT_TRUE(logged("GlobalShortcuts portal: shortcut dictate bound to " + *c.bound +
                       ", preferred " + *c.bound));
    EXPECT_EQ(changes, ++expected_changes) << "each binding tells the rows";
  }
  EXPECT_TRUE(logged("GlobalShortcuts portal: the configured shortcut changed"));

  // The rebound shortcut still drives the trigger.
  tell_portal("activate dictate");
  EXPECT_EQ(received(1), std::vector<std::string>{"TriggerPressed"});
}

TEST_F(PortalShortcuts, ARefusedRebindingKeepsTheKeyItHad) {
  struct Case {
    std::string response;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"1",
       "GlobalShortcuts portal: the user cancelled binding the shortcut; the shortcut stays "
       "bound to Ctrl+Space"},
      {"2",
       "GlobalShortcuts portal refused binding the shortcut (response 2); the shortcut stays "
       "bound to Ctrl+Space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    start_portal({"--rebind-response=" + c.response});
    runtime = std::make_shared<SharedInputRuntime>(FnTrigger{}, channel.sender);
    start_shortcuts();
    ASSERT_EQ(shortcuts->state(), ShortcutPortalState::Bound);
    for (int i = 0; i < 3; ++i) (void)portal_line();
    logs.clear();
    shortcuts->set_trigger(Hotkey{116, 0});
    EXPECT_EQ(portal_line(),
              "BindShortcuts dictate trigger=Page_Up description=Ditar (segure para falar)");
    ASSERT_TRUE(wait_until(
        [&] {
          QCoreApplication::processEvents();
          return logged(c.line);
        },
        20s, [] {}))
        << ::testing::PrintToString(logs);
    EXPECT_EQ(shortcuts->state(), ShortcutPortalState::Bound);
    EXPECT_EQ(shortcuts->bound_trigger(), "Ctrl+Space");
    // Still the trigger; the same trigger is not asked for again, another one is.
    tell_portal("activate dictate");
    EXPECT_EQ(received(1), std::vector<std::string>{"TriggerPressed"});
    shortcuts->set_trigger(Hotkey{116, 0});
    shortcuts->set_trigger(Hotkey{121, 0});
    EXPECT_EQ(portal_line(),
              "BindShortcuts dictate trigger=Page_Down description=Ditar (segure para falar)");
    shortcuts.reset();
    portal.reset();
  }
}

TEST_F(PortalShortcuts, ATriggerChangedBeforeTheBindingIsTheOneAskedFor) {
  start_portal({"--trigger-description={preferred}"});
  shortcuts =
      GlobalShortcuts::start(connect(bus->address()), "mirvo-recorder",
                             Hotkey{keys::kSpaceKeyCode, keys::kFlagControl}, runtime, clock);
  shortcuts->set_trigger(Hotkey{116, 0});
  EXPECT_EQ(portal_line(), "Register mirvo-recorder");
  (void)portal_line();
  EXPECT_EQ(portal_line(),
            "BindShortcuts dictate trigger=Page_Up description=Ditar (segure para falar)");
  ASSERT_TRUE(reaches(ShortcutPortalState::Bound));
  EXPECT_EQ(shortcuts->bound_trigger(), "Page_Up");
  // Bound once: the next line the portal writes is the answer to this command.
  tell_portal("activate dictate");
}

TEST_F(PortalShortcuts, APortalThatBindsWithoutAKeySaysSo) {
  start_portal({"--trigger-description="});
  start_shortcuts();
  EXPECT_EQ(shortcuts->state(), ShortcutPortalState::Bound);
  EXPECT_EQ(shortcuts->bound_trigger(), "");
  EXPECT_TRUE(logged("GlobalShortcuts portal: shortcut dictate bound (no trigger chosen yet)"));
}

// The permissions page of a GNOME or KDE session: no virtual keyboard, no readable keyboard,
// the portals as this stand-in offers them.
TEST_F(PortalShortcuts, WaylandRowsNameThePortals) {
  const std::string address = bus->address();
  struct Case {
    std::optional<std::vector<std::string>> portal;  // none: no portal on the bus
    InputMechanisms mechanisms;
  };
  const std::vector<Case> cases = {
      {std::vector<std::string>{},
       {TypingMechanism::RemoteDesktopPortal, ShortcutMechanism::GlobalShortcutsPortal,
        "Ctrl+Space"}},
      {std::vector<std::string>{"--trigger-description="},
       {TypingMechanism::RemoteDesktopPortal, ShortcutMechanism::GlobalShortcutsPortal, ""}},
      {std::vector<std::string>{"--without-remote-desktop"},
       {TypingMechanism::Clipboard, ShortcutMechanism::GlobalShortcutsPortal, "Ctrl+Space"}},
      {std::vector<std::string>{"--without-shortcuts"},
       {TypingMechanism::RemoteDesktopPortal, ShortcutMechanism::CompositorBinding, {}}},
      {std::vector<std::string>{"--bind-response=1"},
       {TypingMechanism::RemoteDesktopPortal, ShortcutMechanism::CompositorBinding, {}}},
      {std::nullopt, {TypingMechanism::Clipboard, ShortcutMechanism::CompositorBinding, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.portal));
    if (c.portal) start_portal(*c.portal);
    start_shortcuts();
    linux_backend::WaylandProbes probes{
        []() -> Result<bool> { return false; }, [] { return false; },
        [&address] { return linux_backend::portal_offers_remote_desktop(address); },
        [this]() -> std::optional<std::string> {
          if (shortcuts->state() != ShortcutPortalState::Bound) return std::nullopt;
          return shortcuts->bound_trigger();
        }};
    auto permissions = linux_backend::make_wayland_permissions({}, probes);
    EXPECT_EQ(permissions->input_mechanisms(), c.mechanisms);
    if (c.mechanisms.shortcut == ShortcutMechanism::GlobalShortcutsPortal) {
      // The portal ends the session: the compositor's binding is left.
      for (int i = 0; i < 3; ++i) (void)portal_line();  // Register, CreateSession, BindShortcuts
      tell_portal("close");
      ASSERT_TRUE(reaches(ShortcutPortalState::Closed));
      EXPECT_EQ(permissions->input_mechanisms().shortcut, ShortcutMechanism::CompositorBinding);
    }
    shortcuts.reset();
    portal.reset();
  }
}

TEST(PortalRemoteDesktopProbe, ABusThatCannotBeReachedIsNoAnswer) {
  TempDir dir("mirvo-no-bus");
  auto offered =
      linux_backend::portal_offers_remote_desktop("unix:path=" + (dir / "no-bus").string());
  ASSERT_FALSE(offered);
  EXPECT_TRUE(offered.error().starts_with("no session bus")) << offered.error();
}

}  // namespace
}  // namespace mirvo::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
