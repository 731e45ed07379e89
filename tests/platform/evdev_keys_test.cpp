#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/input/key_codes.h"
#include "platform/evdev/key_reader.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace mirvo::linux_backend {
namespace {

using namespace std::chrono_literals;

// Several keyboards, each a pipe the test writes `input_event` records into, read by the
// evdev key reader that feeds the tap logic.
class EvdevKeysTest : public ::testing::Test {
 protected:
  void TearDown() override { reader.reset(); }

  void start(Trigger trigger, std::size_t keyboards = 1) {
    runtime = std::make_shared<SharedInputRuntime>(trigger, channel.sender);
    std::vector<UniqueFd> sources;
    for (std::size_t i = 0; i < keyboards; ++i) {
      auto p = make_pipe();
      ASSERT_TRUE(p);
      writers.push_back(std::move(p->write));
      sources.push_back(std::move(p->read));
    }
    auto installed = watch_key_events(std::move(sources), runtime);
    ASSERT_TRUE(installed) << installed.error();
    reader = std::move(*installed);
  }

  // Reads the keyboards of `folder` (FIFOs named like event devices), and those that appear
  // in it later.
  void start_in(const std::filesystem::path& folder, Trigger trigger) {
    runtime = std::make_shared<SharedInputRuntime>(trigger, channel.sender);
    const auto any = [](int) { return true; };
    auto installed =
        watch_key_events(open_input_devices(any, folder), runtime, DeviceFolder{folder, any});
    ASSERT_TRUE(installed) << installed.error();
    reader = std::move(*installed);
  }

  // Makes the FIFO `path` if it is not there and becomes its writer once the reader has
  // opened it (opening a FIFO to write fails until someone reads it). Returns its position
  // in `writers`.
  std::size_t plug(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) {
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    UniqueFd fd;
    EXPECT_TRUE(testing::wait_until([&] {
      fd.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      return static_cast<bool>(fd);
    }));
    writers.push_back(std::move(fd));
    return writers.size() - 1;
  }

  // Records for keyboard `at`, a few bytes at a time as a device may deliver them. Returns
  // once the reader has taken them out of the pipe, so that records on different keyboards
  // are read in the order they were written.
  void write(const std::vector<input_event>& events, std::size_t at = 0) {
    const auto* bytes = reinterpret_cast<const char*>(events.data());
    const std::size_t size = events.size() * sizeof(input_event);
    for (std::size_t done = 0; done < size; done += 10) {
      const std::size_t piece = std::min<std::size_t>(10, size - done);
      ASSERT_EQ(::write(writers[at].get(), bytes + done, piece), static_cast<ssize_t>(piece));
    }
    ASSERT_TRUE(testing::wait_until([&] {
      int unread = 0;
      return ::ioctl(writers[at].get(), FIONREAD, &unread) == 0 && unread == 0;
    }));
  }
  // One key report: the key, then the end of the report.
  void key(std::uint16_t code, std::int32_t value, std::size_t at = 0) {
    write({record(EV_KEY, code, value), record(EV_SYN, SYN_REPORT, 0)}, at);
  }
  static input_event record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
  }
  void press(std::uint16_t code, std::size_t at = 0) { key(code, 1, at); }
  void repeat(std::uint16_t code, std::size_t at = 0) { key(code, 2, at); }
  void release(std::uint16_t code, std::size_t at = 0) { key(code, 0, at); }

  std::string next_command() {
    auto c = channel.receiver.recv_for(5s);
    return c ? std::string(command_name(*c)) : "<none>";
  }
  // Closes every keyboard, waits for the reader to finish, and says what it sent meanwhile.
  std::vector<std::string> commands_at_the_end() {
    writers.clear();
    reader.reset();
    std::vector<std::string> names;
    while (auto c = channel.receiver.try_recv()) names.emplace_back(command_name(*c));
    return names;
  }

  Channel channel = make_channel();
  std::shared_ptr<SharedInputRuntime> runtime;
  std::vector<UniqueFd> writers;
  std::unique_ptr<TapHandle> reader;
};

const Trigger kControlSpace = Hotkey{keys::kSpaceKeyCode, keys::kFlagControl};

TEST_F(EvdevKeysTest, HoldingTheShortcutPressesAndReleasesTheTrigger) {
  start(kControlSpace);
  press(KEY_LEFTCTRL);
  repeat(KEY_LEFTCTRL);
  press(KEY_SPACE);
  EXPECT_EQ(next_command(), "TriggerPressed");
  for (int i = 0; i < 3; ++i) repeat(KEY_SPACE);  // held: repeats press nothing again
  release(KEY_SPACE);
  EXPECT_EQ(next_command(), "FinishRecording");
  release(KEY_LEFTCTRL);

  // The right Control is a Control as well; Space with Control and Shift is another shortcut.
  press(KEY_RIGHTCTRL);
  press(KEY_SPACE);
  EXPECT_EQ(next_command(), "TriggerPressed");
  release(KEY_SPACE);
  EXPECT_EQ(next_command(), "FinishRecording");
  press(KEY_LEFTSHIFT);
  press(KEY_SPACE);
  release(KEY_SPACE);
  release(KEY_LEFTSHIFT);
  release(KEY_RIGHTCTRL);
  press(KEY_SPACE);  // without Control
  release(KEY_SPACE);
  EXPECT_EQ(commands_at_the_end(), std::vector<std::string>{});
}

TEST_F(EvdevKeysTest, AnotherKeyDuringAHoldCancels) {
  start(kControlSpace);
  press(KEY_LEFTCTRL);
  press(KEY_SPACE);
  EXPECT_EQ(next_command(), "TriggerPressed");
  press(KEY_BRIGHTNESSUP);  // no Mac counterpart: neither a trigger nor a cancel
  release(KEY_BRIGHTNESSUP);
  press(KEY_A);
  EXPECT_EQ(next_command(), "CancelRecording");
  release(KEY_A);
  release(KEY_SPACE);  // only the key-up ends the held shortcut
  EXPECT_EQ(next_command(), "FinishRecording");
  release(KEY_LEFTCTRL);
  EXPECT_EQ(commands_at_the_end(), std::vector<std::string>{});
}

TEST_F(EvdevKeysTest, FnKeyHoldsLocksAndFinishes) {
  start(FnTrigger{});
  press(KEY_FN);
  EXPECT_EQ(next_command(), "TriggerPressed");
  repeat(KEY_FN);
  release(KEY_FN);
  EXPECT_EQ(next_command(), "TriggerReleased");
  press(KEY_FN);  // again within the lock window
  EXPECT_EQ(next_command(), "LockRecording");
  release(KEY_FN);
  press(KEY_FN);
  EXPECT_EQ(next_command(), "FinishRecording");
  release(KEY_FN);

  press(KEY_FN);
  EXPECT_EQ(next_command(), "TriggerPressed");
  press(KEY_UP);
  EXPECT_EQ(next_command(), "CancelRecording");
  release(KEY_UP);
  release(KEY_FN);  // the application, idle after the cancel, ignores this one
  EXPECT_EQ(next_command(), "TriggerReleased");
  EXPECT_EQ(commands_at_the_end(), std::vector<std::string>{});
}

TEST_F(EvdevKeysTest, CapturesAShortcutWithItsModifiers) {
  start(FnTrigger{});
  {
    std::lock_guard lock(runtime->mutex);
    runtime->state.capturing_shortcut = true;
  }
  press(KEY_RIGHTCTRL);
  press(KEY_LEFTALT);
  press(KEY_CAPSLOCK);  // ignored by the shortcut's mask
  press(KEY_K);
  auto c = channel.receiver.recv_for(5s);
  ASSERT_TRUE(c.has_value());
  const auto* captured = std::get_if<cmd::ShortcutCaptured>(&*c);
  ASSERT_NE(captured, nullptr) << command_name(*c);
  EXPECT_EQ(*captured, (cmd::ShortcutCaptured{keys::kFlagControl | keys::kFlagOption, 40}));
}

TEST_F(EvdevKeysTest, KeysOfSeveralKeyboardsCombineAndCountOnce) {
  start(kControlSpace, 3);
  press(KEY_LEFTCTRL, 0);
  press(KEY_SPACE, 1);  // Control held on another keyboard
  EXPECT_EQ(next_command(), "TriggerPressed");
  release(KEY_SPACE, 1);
  EXPECT_EQ(next_command(), "FinishRecording");

  // Control held on two keyboards stays held until both let go.
  press(KEY_LEFTCTRL, 2);
  release(KEY_LEFTCTRL, 0);
  press(KEY_SPACE, 1);
  EXPECT_EQ(next_command(), "TriggerPressed");
  release(KEY_LEFTCTRL, 2);  // a modifier change during the hold
  EXPECT_EQ(next_command(), "CancelRecording");
  release(KEY_SPACE, 1);
  EXPECT_EQ(next_command(), "FinishRecording");
  EXPECT_EQ(commands_at_the_end(), std::vector<std::string>{});
}

TEST_F(EvdevKeysTest, AKeyboardThatGoesAwayLetsGoOfItsKeys) {
  start(kControlSpace, 2);
  press(KEY_LEFTCTRL, 0);
  press(KEY_SPACE, 0);
  EXPECT_EQ(next_command(), "TriggerPressed");
  writers[0].reset();  // unplugged while the shortcut is held
  EXPECT_EQ(next_command(), "FinishRecording");

  // The other keyboard goes on working, and the shortcut is a fresh press there.
  press(KEY_LEFTCTRL, 1);
  press(KEY_SPACE, 1);
  EXPECT_EQ(next_command(), "TriggerPressed");
  release(KEY_SPACE, 1);
  EXPECT_EQ(next_command(), "FinishRecording");
  press(KEY_SPACE, 1);
  EXPECT_EQ(next_command(), "TriggerPressed");
  // The last keyboard goes too: the reader lets go of Space and Control and stops.
  writers[1].reset();
  EXPECT_EQ(next_command(), "FinishRecording");
  EXPECT_EQ(commands_at_the_end(), std::vector<std::string>{});
}

TEST_F(EvdevKeysTest, KeyboardsPluggedInLaterAreRead) {
  testing::TempDir dir("mirvo-evdev");
  ASSERT_EQ(::mkfifo((dir.path() / "event0").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir.path() / "mouse0").c_str(), 0600), 0);  // not an event device
  start_in(dir.path(), kControlSpace);
  const std::size_t first = plug(dir.path() / "event0");
  press(KEY_LEFTCTRL, first);
  press(KEY_SPACE, first);
  EXPECT_EQ(next_command(), "TriggerPressed");
  release(KEY_SPACE, first);
  EXPECT_EQ(next_command(), "FinishRecording");

  // Plugged in while Control is held on the first one.
  const std::size_t second = plug(dir.path() / "event1");
  press(KEY_SPACE, second);
  EXPECT_EQ(next_command(), "TriggerPressed");
  release(KEY_SPACE, second);
  EXPECT_EQ(next_command(), "FinishRecording");

  // The first goes away holding Control (the reader sees that before it sees the next node
  // appear); the next one plugged in starts with no key held.
  writers[first].reset();
  const std::size_t third = plug(dir.path() / "event2");
  press(KEY_SPACE, third);
  press(KEY_LEFTCTRL, second);
  release(KEY_SPACE, third);
  press(KEY_SPACE, third);
  EXPECT_EQ(next_command(), "TriggerPressed");
  release(KEY_SPACE, third);
  EXPECT_EQ(next_command(), "FinishRecording");

  // Every keyboard gone: the reader still waits for new ones, and stops when dropped.
  EXPECT_EQ(commands_at_the_end(), std::vector<std::string>{});
}

TEST_F(EvdevKeysTest, RecordsOfADroppedReportAreLeftOut) {
  start(kControlSpace);
  press(KEY_LEFTCTRL);
  // The kernel's buffer overflowed: what follows up to the end of the report is stale.
  write({record(EV_SYN, SYN_DROPPED, 0), record(EV_KEY, KEY_SPACE, 1),
         record(EV_SYN, SYN_REPORT, 0)});
  release(KEY_SPACE);  // never seen going down
  press(KEY_SPACE);
  EXPECT_EQ(next_command(), "TriggerPressed");
  release(KEY_SPACE);
  EXPECT_EQ(next_command(), "FinishRecording");
  EXPECT_EQ(commands_at_the_end(), std::vector<std::string>{});
}

}  // namespace
}  // namespace mirvo::linux_backend
