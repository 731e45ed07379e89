/*
 * Plays key events, Fn monitor values and pauses into the tap logic and compares the names of the
 * commands that come out of the channel. make() builds the runtime for a trigger and has to come
 * before run(), which applies the steps on a clock moved by hand and then empties the channel.
 * Drop decisions and log lines collect in the fixture across runs, so a test clears them before it
 * checks a second part.
 */
#include "core/input/tap_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/input/key_codes.h"
#include "core/log.h"

namespace mirvo {
namespace {

using namespace std::chrono_literals;
using keys::kFlagsChanged;
using keys::kKeyDown;
using keys::kKeyUp;

constexpr std::uint64_t kFnFlag = 0x800000;
constexpr std::uint64_t kCmd = 0x100000;
constexpr std::uint64_t kShift = 0x20000;
constexpr std::uint64_t kCaps = 0x10000;

// The logger's lines end in a newline. One is taken off, so the expected lines can be written
// without it.
std::string strip(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// One step of a scenario: a tap event, a Fn monitor value, or time passing.
struct Step {
  // Hid has no field of its own: its value travels in flags, and run() turns it back into a signed
  // number.
  enum Kind { Tap, Hid, Wait } kind;
  std::uint32_t type = 0;
  std::uint16_t key = 0;
  std::uint64_t flags = 0;
  std::chrono::milliseconds wait{0};
};

Step tap(std::uint32_t type, std::uint16_t key, std::uint64_t flags) {
  return {Step::Tap, type, key, flags};
}
// For this key the flag bit, not the event type, tells down from up: both are modifier changes of
// key 63.
Step fn_flag(bool down) { return tap(kFlagsChanged, 63, down ? kFnFlag : 0); }
Step hid(std::int64_t value) {
  Step s{Step::Hid};
  s.flags = static_cast<std::uint64_t>(value);
  return s;
}
Step wait(std::chrono::milliseconds ms) {
  Step s{Step::Wait};
  s.wait = ms;
  return s;
}

// Holds what one test observes: the commands by name, the drop decisions, the log lines and the
// last captured shortcut. The clock moves only in Wait steps, so the 600 ms limit can be hit
// exactly.
class TapLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink([this](const std::string& line) { logs.push_back(strip(line)); });
  }
  // The sink holds a pointer to this fixture and must not outlive it.
  void TearDown() override { set_log_sink(nullptr); }

  // Replaces the runtime, and with it held keys, lock and capture mode. The channel, the clock,
  // drops and logs stay as they are.
  void make(Trigger trigger) {
    shared = std::make_unique<SharedInputRuntime>(trigger, channel.sender);
  }

  // Runs the steps; returns the names of the commands sent, and the drop decisions.
  std::vector<std::string> run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      switch (s.kind) {
        case Step::Tap:
          // The return value says whether the event is withheld from the system. One entry is
          // added per Tap step; Hid and Wait steps add none.
          drops.push_back(handle_tap_event(*shared, s.type, s.key, s.flags, now));
          break;
        case Step::Hid: apply_fn_hid_value(*shared, static_cast<std::int64_t>(s.flags), now); break;
        case Step::Wait: now += s.wait; break;
      }
    }
    return received();
  }

  std::vector<std::string> received() {
    std::vector<std::string> names;
    while (auto c = channel.receiver.try_recv()) {
      names.emplace_back(command_name(*c));
      // The name alone would lose the captured key and modifiers, so the latest ones are kept
      // aside for the capture test.
      if (auto* captured = std::get_if<cmd::ShortcutCaptured>(&*c)) last_capture = *captured;
    }
    return names;
  }

  Channel channel = make_channel();
  std::unique_ptr<SharedInputRuntime> shared;
  MonoTime now = MonoTime{} + 1000s;
  std::vector<bool> drops;
  std::vector<std::string> logs;
  cmd::ShortcutCaptured last_capture;
};

struct Scenario {
  const char* name;
  Trigger trigger;
  std::vector<Step> steps;
  std::vector<std::string> commands;
};

TEST_F(TapLogic, FnAndShortcutScenarios) {
  const Trigger fn = FnTrigger{};
  const Trigger cmd_space = Hotkey{49, kCmd};
  // The two kinds of trigger end differently. Letting go of Fn sends TriggerReleased and opens the
  // 600 ms lock window, which includes its end; letting go of a shortcut's key sends
  // FinishRecording at once. A repeated key down of the shortcut sends nothing. Fn also has two
  // sources, the flag and the monitor: the first one down starts the press and the last one up
  // ends it, so hid(0) with the flag still set is silent.
  const std::vector<Scenario> scenarios = {
      {"fn hold and release",
       fn,
       {fn_flag(true), wait(300ms), fn_flag(false)},
       {"TriggerPressed", "TriggerReleased"}},
      {"second press after more than 600 ms starts over",
       fn,
       {fn_flag(true), fn_flag(false), wait(601ms), fn_flag(true)},
       {"TriggerPressed", "TriggerReleased", "TriggerPressed"}},
      {"second press at exactly 600 ms locks",
       fn,
       {fn_flag(true), fn_flag(false), wait(600ms), fn_flag(true), fn_flag(false)},
       {"TriggerPressed", "TriggerReleased", "LockRecording"}},
      {"locked press finishes, its release is silent, then a fresh start",
       fn,
       {fn_flag(true), fn_flag(false), wait(100ms), fn_flag(true), fn_flag(false), wait(5s),
        fn_flag(true), fn_flag(false), wait(5s), fn_flag(true)},
       {"TriggerPressed", "TriggerReleased", "LockRecording", "FinishRecording", "TriggerPressed"}},
      {"another key while Fn is held cancels",
       fn,
       {fn_flag(true), tap(kKeyDown, 126, kFnFlag), tap(kKeyUp, 126, kFnFlag)},
       {"TriggerPressed", "CancelRecording"}},
      {"another modifier while Fn is held cancels",
       fn,
       {fn_flag(true), tap(kFlagsChanged, 56, kFnFlag | kShift)},
       {"TriggerPressed", "CancelRecording"}},
      {"Fn key without the flag toggles",
       fn,
       {tap(kFlagsChanged, 63, 0), wait(50ms), tap(kFlagsChanged, 63, 0)},
       {"TriggerPressed", "TriggerReleased"}},
      {"HID value alone", fn, {hid(1), wait(200ms), hid(0)}, {"TriggerPressed", "TriggerReleased"}},
      {"HID and flag together count once; release when both let go",
       fn,
       {hid(1), fn_flag(true), hid(0), wait(200ms), fn_flag(false)},
       {"TriggerPressed", "TriggerReleased"}},
      {"HID with a shortcut trigger is ignored", cmd_space, {hid(1), hid(0)}, {}},
      {"shortcut press and release",
       cmd_space,
       {tap(kFlagsChanged, 55, kCmd), tap(kKeyDown, 49, kCmd), tap(kKeyDown, 49, kCmd),
        tap(kKeyUp, 49, kCmd), tap(kFlagsChanged, 55, 0)},
       {"TriggerPressed", "FinishRecording"}},
      {"modifier released before the key cancels; the key-up still finishes",
       cmd_space,
       {tap(kFlagsChanged, 55, kCmd), tap(kKeyDown, 49, kCmd), tap(kFlagsChanged, 55, 0),
        tap(kKeyUp, 49, 0)},
       {"TriggerPressed", "CancelRecording", "FinishRecording"}},
      {"extra modifier does not match",
       cmd_space,
       {tap(kFlagsChanged, 55, kCmd), tap(kFlagsChanged, 56, kCmd | kShift),
        tap(kKeyDown, 49, kCmd | kShift), tap(kKeyUp, 49, kCmd | kShift)},
       {}},
      {"Caps Lock is not part of the match",
       cmd_space,
       {tap(kKeyDown, 49, kCmd | kCaps), tap(kKeyUp, 49, kCmd | kCaps)},
       {"TriggerPressed", "FinishRecording"}},
      {"other key during the shortcut cancels",
       cmd_space,
       {tap(kKeyDown, 49, kCmd), tap(kKeyDown, 0, kCmd)},
       {"TriggerPressed", "CancelRecording"}},
      {"Fn events with a shortcut trigger do nothing",
       cmd_space,
       {fn_flag(true), fn_flag(false)},
       {}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // A new runtime per scenario, so a lock or held key left by one, such as a list ending on a
    // press, cannot reach the next.
    make(s.trigger);
    EXPECT_EQ(run(s.steps), s.commands);
  }
}

TEST_F(TapLogic, OnlyFnKeysAreDroppedAndOnlyWithTheFnTrigger) {
  make(FnTrigger{});
  // Fn down and up are withheld, and so is key 179. The arrow key cancels the recording but still
  // reaches the system, as does Shift, which gives true, false, true, true, false.
  run({fn_flag(true), tap(kKeyDown, 126, kFnFlag), fn_flag(false), tap(kFlagsChanged, 179, 0),
       tap(kFlagsChanged, 56, kShift)});
  EXPECT_EQ(drops, (std::vector<bool>{true, false, true, true, false}));

  drops.clear();
  // With a shortcut as trigger nothing is withheld, not even the shortcut's own key.
  make(Hotkey{49, kCmd});
  run({fn_flag(true), tap(kKeyDown, 49, kCmd), tap(kKeyUp, 49, kCmd)});
  EXPECT_EQ(drops, (std::vector<bool>{false, false, false}));
}

TEST_F(TapLogic, CaptureRecordsFirstKeyDownWithMaskedModifiersAndDropsNothing) {
  make(FnTrigger{});
  // Set directly and without the mutex, which is fine here as the test uses the runtime from a
  // single thread.
  shared->state.capturing_shortcut = true;
  // The Shift change does not end the capture; the first key down does, even with key code 0. Of
  // its flags, Caps Lock and the bit 0x2 are masked out, leaving Shift and Fn. The mode then ends
  // by itself, so the later key 1 is not captured.
  const auto names =
      run({tap(kFlagsChanged, 56, kShift), tap(kKeyDown, 0, kShift | kCaps | 0x2 | kFnFlag),
           tap(kKeyUp, 0, 0), tap(kKeyDown, 1, 0)});
  EXPECT_EQ(names, (std::vector<std::string>{"ShortcutCaptured"}));
  EXPECT_EQ(last_capture.key_code, 0);
  EXPECT_EQ(last_capture.modifiers, kShift | kFnFlag);
  EXPECT_FALSE(shared->state.capturing_shortcut);

  // While capturing, even the Fn key's own events reach the system.
  make(FnTrigger{});
  shared->state.capturing_shortcut = true;
  drops.clear();
  run({fn_flag(true), fn_flag(false)});
  EXPECT_EQ(drops, (std::vector<bool>{false, false}));
}

// Event types other than key down, key up and modifier change are neither acted on nor withheld.
TEST_F(TapLogic, OtherEventTypesPassUntouched) {
  make(FnTrigger{});
  // The key and flag are those of a real Fn press, so only the event type can be what makes the
  // logic pass these by.
  for (const std::uint32_t type : {0u, 9u, 13u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(handle_tap_event(*shared, type, 63, kFnFlag, now)) << type;
  }
  EXPECT_TRUE(received().empty());
  // The state has to stay untouched too: a press remembered here would turn the next real Fn press
  // into a repeat.
  EXPECT_FALSE(shared->state.secondary_fn_down);
}

TEST_F(TapLogic, HidLogLines) {
  make(FnTrigger{});
  // This call only writes a line, with page and usage in hex. It sends no command and does not
  // count as a press.
  log_fn_hid_candidate(0xFF, 3, 1);
  // The value's own line comes before the trigger line it causes, once for down and once for up.
  run({hid(1), hid(0)});
  EXPECT_EQ(logs, (std::vector<std::string>{"IOHID Fn candidate usage_page=0xff usage=0x3 value=1",
                                            "Fn HID value is_down=true", "Fn trigger down",
                                            "Fn HID value is_down=false", "Fn trigger up"}));
  logs.clear();
  // With a shortcut as trigger the value is ignored before anything is logged.
  make(Hotkey{49, kCmd});
  run({hid(1)});
  EXPECT_TRUE(logs.empty());
}

}  // namespace
}  // namespace mirvo
