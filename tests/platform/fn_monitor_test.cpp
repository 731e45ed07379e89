/*
 * Drives the Fn key watcher with made-up evdev records and checks the recording commands and log
 * lines that come out. A pipe stands in for the device: the test writes reports to one end, the
 * watcher reads the other, and the shared runtime turns key changes into commands on a channel the
 * test receives from. Some tests also feed the same runtime directly through handle_tap_event, as
 * a second source. Commands and log lines come from another thread, so tests wait for commands
 * with a time limit and read the logs under a mutex.
 */
#include "platform/evdev/fn_monitor.h"

#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "core/input/key_codes.h"
#include "core/input/tap_logic.h"
#include "core/log.h"

namespace mirvo::linux_backend {
namespace {

using namespace std::chrono_literals;

input_event ev(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}

// The Fn key as a keyboard reports it: the HID usage, the key, the end of the report.
std::vector<input_event> fn_report(std::int32_t value, std::optional<std::int32_t> scan) {
  std::vector<input_event> events;
  // The usage goes ahead of its key. 0xff0003 carries page 0xff in the high 16 bits and usage 0x3
  // in the low ones, as the expected log lines show; without it the key alone still counts as Fn.
  if (scan) events.push_back(ev(EV_MSC, MSC_SCAN, *scan));
  events.push_back(ev(EV_KEY, KEY_FN, value));
  events.push_back(ev(EV_SYN, SYN_REPORT, 0));
  return events;
}

class FnMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink([this](const std::string& line) {
      std::lock_guard lock(mutex);
      // Keeps the first line of a message; without a newline, find gives npos and substr keeps it
      // whole.
      logs.push_back(line.substr(0, line.find('\n')));
    });
  }
  void TearDown() override {
    // The monitor goes first: its thread may log until it is joined, and the sink writes to this
    // fixture's mutex and logs.
    monitor.reset();
    set_log_sink(nullptr);
  }

  void start(Trigger trigger) {
    runtime = std::make_shared<SharedInputRuntime>(trigger, channel.sender);
    auto p = make_pipe();
    ASSERT_TRUE(p);
    writer = std::move(p->write);
    std::vector<UniqueFd> sources;
    sources.push_back(std::move(p->read));
    auto installed = watch_fn_events(std::move(sources), runtime);
    ASSERT_TRUE(installed) << installed.error();
    monitor = std::move(*installed);
  }

  // Writes the records a few bytes at a time, as a device may deliver them.
  void write(const std::vector<input_event>& events) {
    const auto* bytes = reinterpret_cast<const char*>(events.data());
    const std::size_t size = events.size() * sizeof(input_event);
    // With 24-byte records, a report of three is 72 bytes: seven pieces of 10 and one of 2, so
    // records are split across writes and the reader must join them.
    for (std::size_t at = 0; at < size; at += 10) {
      ASSERT_GT(::write(writer.get(), bytes + at, std::min<std::size_t>(10, size - at)), 0);
    }
  }

  std::string next_command() {
    auto c = channel.receiver.recv_for(2s);
    return c ? std::string(command_name(*c)) : "<none>";
  }
  // Takes the full 150 ms when it succeeds, which also gives the watcher time to handle what was
  // just written.
  bool nothing_more() { return !channel.receiver.recv_for(150ms).has_value(); }

  Channel channel = make_channel();
  std::shared_ptr<SharedInputRuntime> runtime;
  UniqueFd writer;
  std::unique_ptr<TapHandle> monitor;
  std::mutex mutex;
  std::vector<std::string> logs;
};

TEST_F(FnMonitorTest, HoldReleaseLockAndFinish) {
  start(FnTrigger{});
  write(fn_report(1, 0xff0003));
  EXPECT_EQ(next_command(), "TriggerPressed");
  write(fn_report(2, 0xff0003));  // auto-repeat: the key is still held, nothing changes
  write(fn_report(0, 0xff0003));
  EXPECT_EQ(next_command(), "TriggerReleased");
  write(fn_report(1, std::nullopt));  // within 600 ms of the release
  EXPECT_EQ(next_command(), "LockRecording");
  // Once recording is locked, letting go sends nothing; the next press finishes it.
  write(fn_report(0, std::nullopt));
  EXPECT_TRUE(nothing_more());
  write(fn_report(1, std::nullopt));
  EXPECT_EQ(next_command(), "FinishRecording");
  write(fn_report(0, std::nullopt));
  EXPECT_TRUE(nothing_more());

  std::lock_guard lock(mutex);
  // The first hold and release give exactly six lines, with none for the auto-repeat; later
  // presses log more, so only these are compared.
  EXPECT_EQ(std::vector<std::string>(logs.begin(), logs.begin() + 6),
            (std::vector<std::string>{"IOHID Fn candidate usage_page=0xff usage=0x3 value=1",
                                      "Fn HID value is_down=true", "Fn trigger down",
                                      "IOHID Fn candidate usage_page=0xff usage=0x3 value=0",
                                      "Fn HID value is_down=false", "Fn trigger up"}));
}

TEST_F(FnMonitorTest, OtherKeyWhileHeldCancels) {
  start(FnTrigger{});
  write(fn_report(1, std::nullopt));
  EXPECT_EQ(next_command(), "TriggerPressed");
  handle_tap_event(*runtime, keys::kKeyDown, 126, keys::kFlagSecondaryFn, MonoClock::now());
  EXPECT_EQ(next_command(), "CancelRecording");
}

TEST_F(FnMonitorTest, FnOnTwoSourcesIsOnePress) {
  start(FnTrigger{});
  write(fn_report(1, std::nullopt));
  EXPECT_EQ(next_command(), "TriggerPressed");
  handle_tap_event(*runtime, keys::kFlagsChanged, 63, keys::kFlagSecondaryFn, MonoClock::now());
  // One source lets go while the other still holds Fn, so the release is sent only when the flag
  // clears too.
  write(fn_report(0, std::nullopt));
  EXPECT_TRUE(nothing_more());  // the flag still holds Fn
  handle_tap_event(*runtime, keys::kFlagsChanged, 63, 0, MonoClock::now());
  EXPECT_EQ(next_command(), "TriggerReleased");
  EXPECT_TRUE(nothing_more());
}

TEST_F(FnMonitorTest, ShortcutTriggerOnlyLogsCandidates) {
  start(Hotkey{49, keys::kFlagCommand});
  write(fn_report(1, 0xff0003));
  write(fn_report(0, 0xff0003));
  EXPECT_TRUE(nothing_more());
  std::lock_guard lock(mutex);
  EXPECT_EQ(logs,
            (std::vector<std::string>{"IOHID Fn candidate usage_page=0xff usage=0x3 value=1",
                                      "IOHID Fn candidate usage_page=0xff usage=0x3 value=0"}));
}

TEST_F(FnMonitorTest, OtherKeysAreIgnoredAndTheEndOfTheSourceEndsTheThread) {
  start(FnTrigger{});
  write({ev(EV_KEY, KEY_A, 1), ev(EV_SYN, SYN_REPORT, 0), ev(EV_KEY, KEY_A, 0)});
  writer.reset();  // the device went away
  EXPECT_TRUE(nothing_more());
  monitor.reset();  // joins without hanging
  std::lock_guard lock(mutex);
  EXPECT_TRUE(logs.empty());
}

}  // namespace
}  // namespace mirvo::linux_backend
