// The application's control interface on a private session bus, driven by `mirvo trigger`
// (and dbus-send, as a user's script would) in child processes: what reaches the trigger
// logic, who is refused, and what the command says when nobody answers.
#include <unistd.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/command.h"
#include "core/input/input_runtime.h"
#include "core/log.h"
#include "platform/dbus/control_names.h"
#include "platform/dbus/control_service.h"
#include "platform/fake/fake_platform.h"
#include "private_bus.h"
#include "support/child_process.h"
#include "support/wait_until.h"

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;

// A connection of its own to the bus for each service, as two processes would have.
QDBusConnection connect(const std::string& address) {
  // Each call opens a connection under a new name (mirvo-test-1, then mirvo-test-2). Qt hands back
  // the existing connection for a name it already knows, so a fixed name would make two services
  // share one.
  static std::atomic<int> count{0};
  return QDBusConnection::connectToBus(QString::fromStdString(address),
                                       QStringLiteral("mirvo-test-%1").arg(++count));
}

// Tests call start_bus before start_service, which reads the bus address. The services are locals
// of the test bodies, so they are gone before the fixture's bus is.
class DbusControl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so TearDown has to take it out before the fixture is
    // destroyed.
    set_log_sink([this](const std::string& line) { logs.push_back(line); });
  }
  void TearDown() override { set_log_sink(nullptr); }

  void start_bus(bool other_users = false) {
    if (auto started = PrivateBus::start(other_users)) bus.emplace(std::move(*started));
    ASSERT_TRUE(bus.has_value()) << "dbus-daemon did not start";
  }

  std::unique_ptr<dbus_control::ControlService> start_service(
      const std::shared_ptr<SharedInputRuntime>& rt) {
    return dbus_control::ControlService::start(connect(bus->address()), rt, clock);
  }

  // Runs a command that talks to the bus while this thread answers the service's calls;
  // its exit status (none when it did not end).
  std::optional<int> run_against_bus(std::vector<std::string> argv, ChildProcess** out = nullptr,
                                     const std::string& address = {}) {
    ChildOptions options;
    // The child finds the bus through its environment alone; an empty address stands for the
    // fixture's own bus.
    options.environment.set["DBUS_SESSION_BUS_ADDRESS"] =
        address.empty() ? bus->address() : address;
    // Replacing `last` destroys the previous child, so a pointer handed out through `out` holds
    // only until the next run.
    last = std::make_unique<ChildProcess>(argv, options);
    if (out) *out = last.get();
    std::optional<int> status;
    // The service answers from this thread's Qt event loop. A blocking wait here would leave the
    // command without a reply, so the loop handles events and then polls the child with a zero
    // timeout.
    wait_until(
        [&] {
          QCoreApplication::processEvents();
          status = last->wait(0ms);
          return status.has_value();
        },
        20s, [] {});
    // After 20 seconds without an exit this is still empty, which compares unequal to every
    // expected status and so fails the assertion.
    return status;
  }

  std::optional<int> trigger(const std::string& verb, const std::string& address = {}) {
    return run_against_bus({MIRVO_CLI, "trigger", verb}, nullptr, address);
  }

  // Empties the channel without waiting, so it belongs after the command has ended. A second call
  // returns only what was sent since the first.
  std::vector<std::string> received(Channel& channel) {
    std::vector<std::string> names;
    while (auto c = channel.receiver.try_recv()) names.emplace_back(command_name(*c));
    return names;
  }

  // Compares only the start of a line, so a varying tail such as a uid can be left out.
  bool logged(const std::string& line) const {
    for (const auto& l : logs) {
      if (l.starts_with(line)) return true;
    }
    return false;
  }

  std::optional<PrivateBus> bus;
  fake::FakeClock clock;
  // Kept after the run so that assertions can still read the command's error output.
  std::unique_ptr<ChildProcess> last;
  std::vector<std::string> logs;
};

// Verbs and commands do not pair up one to one. In the second case five verbs give four commands:
// the second press locks, its release sends nothing, and the third press finishes.
TEST_F(DbusControl, TriggerVerbsReachTheTriggerLogic) {
  start_bus();
  struct Case {
    std::vector<std::string> verbs;
    std::vector<std::string> commands;
  };
  // The clock stands still, so a second press is always within the lock window.
  const std::vector<Case> cases = {
      {{"press", "release"}, {"TriggerPressed", "TriggerReleased"}},
      {{"press", "release", "press", "release", "press"},
       {"TriggerPressed", "TriggerReleased", "LockRecording", "FinishRecording"}},
      {{"toggle", "toggle"}, {"TriggerPressed", "LockRecording", "FinishRecording"}},
      {{"press", "cancel"}, {"TriggerPressed", "CancelRecording"}},
  };
  // A new channel, runtime and service for each case keep trigger state from carrying over. The
  // service goes at the end of the round, which frees the bus name for the next one.
  for (const Case& c : cases) {
    Channel channel = make_channel();
    auto runtime = std::make_shared<SharedInputRuntime>(FnTrigger{}, channel.sender);
    auto service = start_service(runtime);
    ASSERT_TRUE(service->owns_name());
    for (const auto& verb : c.verbs) {
      SCOPED_TRACE(verb);
      ASSERT_EQ(trigger(verb), 0) << last->err();
    }
    EXPECT_EQ(received(channel), c.commands) << ::testing::PrintToString(c.verbs);
  }
  // The log lines of all the cases are still there, since nothing clears them between rounds.
  EXPECT_TRUE(logged("D-Bus control interface ready: br.com.mirvo.Recorder"));
  EXPECT_TRUE(logged("D-Bus trigger toggle"));
}

// A single Toggle acts as a press that locks at once, hence two commands from one call.
TEST_F(DbusControl, AScriptCanCallTheInterfaceDirectly) {
  start_bus();
  Channel channel = make_channel();
  auto runtime = std::make_shared<SharedInputRuntime>(FnTrigger{}, channel.sender);
  auto service = start_service(runtime);
  const std::string method = std::string(dbus_control::kInterface) + ".Toggle";
  // With --print-reply, dbus-send waits for the answer and fails on an error reply; without it,
  // status 0 would only mean that the message was sent.
  ASSERT_EQ(run_against_bus({"dbus-send", "--session", "--print-reply",
                             std::string("--dest=") + dbus_control::kServiceName,
                             dbus_control::kObjectPath, method}),
            0)
      << last->err();
  EXPECT_EQ(received(channel), (std::vector<std::string>{"TriggerPressed", "LockRecording"}));
}

// Status 1 means that the application could not be reached, status 2 that the arguments were
// wrong.
TEST_F(DbusControl, WithoutTheAppTheCommandSaysSo) {
  start_bus();
  ASSERT_EQ(trigger("press"), 1);
  EXPECT_NE(last->err().find("mirvo trigger: Mirvo Recorder is not running"), std::string::npos)
      << last->err();

  // A session bus that is gone (a stale address).
  ASSERT_EQ(trigger("release", "unix:path=/nonexistent/mirvo-test-bus"), 1);
  EXPECT_NE(last->err().find("mirvo trigger: no D-Bus session bus"), std::string::npos)
      << last->err();

  // No verb, an unknown verb and one verb too many. The bus is running here, so the status comes
  // from the arguments and not from a failed connection.
  for (const std::vector<std::string>& wrong : {std::vector<std::string>{MIRVO_CLI, "trigger"},
                                                {MIRVO_CLI, "trigger", "hold"},
                                                {MIRVO_CLI, "trigger", "press", "release"}}) {
    EXPECT_EQ(run_against_bus(wrong), 2) << ::testing::PrintToString(wrong);
    EXPECT_NE(last->err().find("usage: mirvo trigger press|release|toggle|cancel"),
              std::string::npos);
  }
}

TEST_F(DbusControl, ASecondInstanceSaysTheNameIsTakenAndTheFirstKeepsAnswering) {
  start_bus();
  Channel first_channel = make_channel();
  Channel second_channel = make_channel();
  auto first =
      start_service(std::make_shared<SharedInputRuntime>(FnTrigger{}, first_channel.sender));
  ASSERT_TRUE(first->owns_name());
  // Starting without the name still gives a service object, one that owns nothing and receives no
  // calls.
  auto second =
      start_service(std::make_shared<SharedInputRuntime>(FnTrigger{}, second_channel.sender));
  EXPECT_FALSE(second->owns_name());
  EXPECT_TRUE(logged("D-Bus name br.com.mirvo.Recorder is owned by another process"));

  ASSERT_EQ(trigger("press"), 0) << last->err();
  EXPECT_EQ(received(first_channel), (std::vector<std::string>{"TriggerPressed"}));
  EXPECT_TRUE(received(second_channel).empty());

  // The first one quits: the name is free again, and a new start takes it.
  first.reset();
  // The second service is still alive, yet the press fails: it did not inherit the name when the
  // first one let go.
  ASSERT_EQ(trigger("press"), 1);
  second.reset();
  auto third =
      start_service(std::make_shared<SharedInputRuntime>(FnTrigger{}, second_channel.sender));
  // The channel was empty before this start, so the two commands read below come from the third
  // service.
  EXPECT_TRUE(third->owns_name());
  ASSERT_EQ(trigger("toggle"), 0) << last->err();
  EXPECT_EQ(received(second_channel),
            (std::vector<std::string>{"TriggerPressed", "LockRecording"}));
}

// The bus has to admit other users here, so that the refusal comes from the service and not from
// the bus daemon.
TEST_F(DbusControl, AnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
  start_bus(/*other_users=*/true);
  Channel channel = make_channel();
  auto service = start_service(std::make_shared<SharedInputRuntime>(FnTrigger{}, channel.sender));
  // The address goes through env, inside runuser, so it reaches the command however runuser treats
  // the environment.
  ASSERT_EQ(run_against_bus({"runuser", "-u", "nobody", "--", "env",
                             "DBUS_SESSION_BUS_ADDRESS=" + bus->address(), MIRVO_CLI, "trigger",
                             "press"}),
            1)
      << last->err();
  EXPECT_NE(last->err().find("AccessDenied"), std::string::npos) << last->err();
  EXPECT_TRUE(received(channel).empty());
  // The prefix stops before the number, so the test does not depend on the uid of nobody.
  EXPECT_TRUE(logged("D-Bus trigger refused: the caller is another user (uid "));

  // The user itself still gets through.
  ASSERT_EQ(trigger("press"), 0) << last->err();
  EXPECT_EQ(received(channel), (std::vector<std::string>{"TriggerPressed"}));
}

TEST_F(DbusControl, WithoutABusTheAppStartsAndSaysWhy) {
  Channel channel = make_channel();
  // Built by hand because start_service reads the address of a bus that this test never starts.
  // The connection is a failed one, and start must still return an object.
  auto service = dbus_control::ControlService::start(
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/mirvo-test-bus"),
                                    QStringLiteral("mirvo-test-nobus")),
      std::make_shared<SharedInputRuntime>(FnTrigger{}, channel.sender), clock);
  EXPECT_FALSE(service->owns_name());
  EXPECT_TRUE(logged("D-Bus session bus unavailable; mirvo trigger cannot reach this app"));
}

}  // namespace
}  // namespace mirvo::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Has to exist before the tests run, since they pump its event loop to let the services answer.
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
