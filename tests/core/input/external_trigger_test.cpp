// The trigger driven from outside the keyboard (compositor bindings, `mirvo trigger`):
// the commands it sends alone and mixed with the keyboard tap, and a whole application
// answering them.
#include "core/input/external_trigger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_harness.h"
#include "core/input/key_codes.h"
#include "core/input/tap_logic.h"
#include "core/log.h"

namespace mirvo {
namespace {

using namespace std::chrono_literals;
using keys::kFlagsChanged;
using keys::kKeyDown;
using keys::kKeyUp;

constexpr std::uint64_t kFnFlag = 0x800000;
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint16_t kControlKey = 59;
constexpr std::uint16_t kSpace = 49;

// One step: an outside action, a key event of the keyboard tap, or time passing.
struct Step {
  // The kind decides which of the other fields run() reads: action for Outside; type, key and
  // flags for Tap; wait for Wait. The rest keep their defaults.
  enum Kind { Outside, Tap, Wait } kind;
  ExternalTrigger action = ExternalTrigger::Press;
  std::uint32_t type = 0;
  std::uint16_t key = 0;
  std::uint64_t flags = 0;
  std::chrono::milliseconds wait{0};
};

Step outside(ExternalTrigger a) { return {Step::Outside, a}; }
const Step press = outside(ExternalTrigger::Press);
const Step release = outside(ExternalTrigger::Release);
const Step toggle = outside(ExternalTrigger::Toggle);
const Step cancel = outside(ExternalTrigger::Cancel);
// The action is only there to fill its place in the initializer; run() does not read it for a Tap
// step.
Step tap(std::uint32_t type, std::uint16_t key, std::uint64_t flags) {
  return {Step::Tap, ExternalTrigger::Press, type, key, flags};
}
// Fn comes as a modifier change of key 63. The flag bit tells down from up, since both directions
// share one event type.
Step fn_flag(bool down) { return tap(kFlagsChanged, 63, down ? kFnFlag : 0); }
Step wait(std::chrono::milliseconds ms) {
  Step s{Step::Wait};
  s.wait = ms;
  return s;
}

// The commands are the whole expected output in order, so an extra command fails a scenario just
// as a lacking one does. An empty list means the steps must send nothing.
struct Scenario {
  const char* name;
  Trigger trigger;
  std::vector<Step> steps;
  std::vector<std::string> commands;
};

// Plays steps against a bare SharedInputRuntime, with no application behind it. Time is the now
// member, moved by hand, so a wait of 30 s costs nothing and limits can be tested to the
// millisecond.
class ExternalTriggerLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink([this](const std::string& line) { logs.push_back(line); });
  }
  // The sink captures this, so it has to be taken out before the fixture is destroyed, or a later
  // log line would write into a dead object.
  void TearDown() override { set_log_sink(nullptr); }

  std::vector<std::string> run(const Trigger& trigger, const std::vector<Step>& steps) {
    // A new runtime for each call, so no held key or lock carries over from the scenario before.
    // The channel and the clock do carry on: the channel is emptied below, and the clock just
    // keeps moving forward.
    shared = std::make_unique<SharedInputRuntime>(trigger, channel.sender);
    for (const Step& s : steps) {
      switch (s.kind) {
        case Step::Outside: apply_external_trigger(*shared, s.action, now); break;
        case Step::Tap: handle_tap_event(*shared, s.type, s.key, s.flags, now); break;
        case Step::Wait: now += s.wait; break;
      }
    }
    // Reads until the channel is empty. This gives the full output in order and leaves nothing
    // behind for the next run.
    std::vector<std::string> names;
    while (auto c = channel.receiver.try_recv()) names.emplace_back(command_name(*c));
    return names;
  }

  // Declared before shared and so destroyed after it: the runtime, which is built with this
  // channel's sender, goes first.
  Channel channel = make_channel();
  std::unique_ptr<SharedInputRuntime> shared;
  MonoTime now = MonoTime{} + 1000s;
  std::vector<std::string> logs;
};

TEST_F(ExternalTriggerLogic, Scenarios) {
  const Trigger fn = FnTrigger{};
  const Trigger ctrl_space = Hotkey{kSpace, kControl};
  // The lock window runs from the release and includes its end: a second press after 600 ms locks,
  // after 601 ms it starts over. A toggle from idle sends TriggerPressed and LockRecording
  // together, and one during a held press or in the window sends FinishRecording. Once a press has
  // been finished that way, its release is silent.
  const std::vector<Scenario> scenarios = {
      {"hold and release", fn, {press, wait(2s), release}, {"TriggerPressed", "TriggerReleased"}},
      {"repeated presses and releases count once",
       fn,
       {press, press, wait(1s), press, release, release},
       {"TriggerPressed", "TriggerReleased"}},
      {"a release without a press does nothing", fn, {release, wait(1s), release}, {}},
      {"second press within the lock window locks; the next press finishes",
       fn,
       {press, release, wait(600ms), press, release, wait(10s), press, release},
       {"TriggerPressed", "TriggerReleased", "LockRecording", "FinishRecording"}},
      {"second press after the lock window starts over",
       fn,
       {press, release, wait(601ms), press},
       {"TriggerPressed", "TriggerReleased", "TriggerPressed"}},
      {"the same logic with a shortcut trigger",
       ctrl_space,
       {press, release, wait(100ms), press, release, wait(3s), press},
       {"TriggerPressed", "TriggerReleased", "LockRecording", "FinishRecording"}},
      {"the binding's own keys do not cancel: Control let go after the release",
       fn,
       {tap(kFlagsChanged, kControlKey, kControl), tap(kKeyDown, kSpace, kControl), press,
        tap(kKeyDown, kSpace, kControl), tap(kKeyUp, kSpace, kControl), release,
        tap(kFlagsChanged, kControlKey, 0)},
       {"TriggerPressed", "TriggerReleased"}},
      {"nor typing while locked",
       fn,
       {toggle, tap(kKeyDown, 0, 0), tap(kKeyUp, 0, 0), toggle},
       {"TriggerPressed", "LockRecording", "FinishRecording"}},
      {"Fn and the outside trigger held together are one press",
       fn,
       {fn_flag(true), press, fn_flag(false), wait(1s), release},
       {"TriggerPressed", "TriggerReleased"}},
      {"a Fn gesture after an outside one is cancelled by other keys again",
       fn,
       {press, release, wait(5s), fn_flag(true), tap(kKeyDown, 126, kFnFlag)},
       {"TriggerPressed", "TriggerReleased", "TriggerPressed", "CancelRecording"}},
      {"toggle when idle starts a locked recording, the next one finishes it",
       fn,
       {toggle, wait(30s), toggle, wait(5s), toggle},
       {"TriggerPressed", "LockRecording", "FinishRecording", "TriggerPressed", "LockRecording"}},
      {"toggle while held finishes; the release then says nothing",
       fn,
       {press, wait(2s), toggle, release, wait(5s), press},
       {"TriggerPressed", "FinishRecording", "TriggerPressed"}},
      {"toggle in the lock window finishes at once",
       fn,
       {press, release, wait(200ms), toggle, wait(200ms), press},
       {"TriggerPressed", "TriggerReleased", "FinishRecording", "TriggerPressed"}},
      {"a Fn press finishes what toggle locked",
       fn,
       {toggle, wait(5s), fn_flag(true), fn_flag(false)},
       {"TriggerPressed", "LockRecording", "FinishRecording"}},
      {"toggle during a held shortcut finishes; the key-up says nothing",
       ctrl_space,
       {tap(kKeyDown, kSpace, kControl), toggle, tap(kKeyUp, kSpace, kControl)},
       {"TriggerPressed", "FinishRecording"}},
      {"cancel ends the lock: the next toggle starts again",
       fn,
       {toggle, cancel, toggle},
       {"TriggerPressed", "LockRecording", "CancelRecording", "TriggerPressed", "LockRecording"}},
      {"cancel while held; the release is a plain release",
       fn,
       {press, cancel, release},
       {"TriggerPressed", "CancelRecording", "TriggerReleased"}},
  };
  // The trace adds the scenario's name to a failure, which would otherwise show only two lists of
  // commands.
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(run(s.trigger, s.steps), s.commands);
  }
}

// The wait of 5 s puts the Fn press outside the lock window, so it is a new gesture and its lines
// have to name Fn, not the source used before.
TEST_F(ExternalTriggerLogic, LogLinesNameTheSource) {
  run(FnTrigger{}, {press, release, wait(5s), fn_flag(true), fn_flag(false)});
  EXPECT_EQ(logs, (std::vector<std::string>{"external trigger down\n", "external trigger up\n",
                                            "Fn trigger down\n", "Fn trigger up\n"}));
}

TEST_F(ExternalTriggerLogic, ANewTriggerForgetsTheOutsideKey) {
  run(FnTrigger{}, {press});
  {
    // The state is changed under its mutex. The block ends the lock before the outside actions
    // below are applied.
    std::lock_guard lock(shared->mutex);
    shared->state.replace_trigger(Hotkey{kSpace, kControl});
  }
  // The press belonged to the old trigger, so this release must be silent. The press that follows
  // must count as a new one: if the outside key were still taken as held, it would be a repeat and
  // send nothing.
  apply_external_trigger(*shared, ExternalTrigger::Release, now);
  apply_external_trigger(*shared, ExternalTrigger::Press, now + 5s);
  std::vector<std::string> names;
  while (auto c = channel.receiver.try_recv()) names.emplace_back(command_name(*c));
  EXPECT_EQ(names, (std::vector<std::string>{"TriggerPressed"}));
}

TEST(ExternalTriggerNames, RoundTrip) {
  // Each action goes to its name and back, so the two functions cannot drift apart unnoticed.
  for (auto a : {ExternalTrigger::Press, ExternalTrigger::Release, ExternalTrigger::Toggle,
                 ExternalTrigger::Cancel}) {
    EXPECT_EQ(parse_external_trigger(external_trigger_name(a)), a);
  }
  // Names are matched with their case, and an empty one gives no action rather than a default.
  EXPECT_EQ(parse_external_trigger("Press"), std::nullopt);
  EXPECT_EQ(parse_external_trigger(""), std::nullopt);
}

// The whole application, on the fake platform, answering the outside trigger.
class ExternalTriggerApp : public ::testing::Test {
 protected:
  // The action only sends commands; the application answers them in work posted to the executor.
  // Running that work here lets a test look at the application's state right after the call.
  void apply(ExternalTrigger action) {
    apply_external_trigger(*h.app->input_runtime(), action, now);
    h.fp.executor.run_posted();
  }
  // Two clocks move together: now, which is passed to the trigger logic, and the harness's time,
  // which drives the application. Were only one moved, the lock window of the logic and the
  // application's own wait would disagree.
  void wait_for(std::chrono::milliseconds by) {
    now += by;
    h.wait(by);
  }

  testing::AppHarness h;
  MonoTime now = MonoTime{} + 1000s;
};

// The release alone does not end the recording, because a second press could still lock it. Held
// for 1 s and released, it goes on for another 600 ms, and only then stops and is transcribed.
TEST_F(ExternalTriggerApp, HoldToTalkRecordsAndTranscribes) {
  h.launch(testing::ready_config());
  apply(ExternalTrigger::Press);
  ASSERT_TRUE(h.app->active_recording().has_value()) << h.status();
  EXPECT_EQ(h.status(), "Gravando...");
  wait_for(1s);
  apply(ExternalTrigger::Release);
  EXPECT_TRUE(h.app->active_recording().has_value()) << "stops only after the lock window";
  wait_for(600ms);
  EXPECT_FALSE(h.app->active_recording().has_value());
  EXPECT_TRUE(h.app->transcribing());
}

// Unlike a release, the second toggle stops at once: no time passes between it and the checks, as
// a locked recording has no second press to wait for.
TEST_F(ExternalTriggerApp, ToggleLocksThenFinishes) {
  h.launch(testing::ready_config());
  apply(ExternalTrigger::Toggle);
  ASSERT_TRUE(h.app->active_recording().has_value()) << h.status();
  EXPECT_TRUE(h.app->locked());
  wait_for(10s);
  EXPECT_TRUE(h.app->active_recording().has_value());
  apply(ExternalTrigger::Toggle);
  EXPECT_FALSE(h.app->active_recording().has_value());
  EXPECT_TRUE(h.app->transcribing());
}

TEST_F(ExternalTriggerApp, ToggleThatCannotStartLeavesNoLockBehind) {
  // Signed out: the toggle asks for the login and records nothing; the next toggle must
  // try to start again rather than "finish" a recording that never was.
  AppConfig config = testing::ready_config();
  config.auth.reset();
  h.launch(config);
  apply(ExternalTrigger::Toggle);
  EXPECT_FALSE(h.app->active_recording().has_value());
  {
    // lock_active belongs to the shared input state, so it is read under the mutex. The
    // application has to clear it when a start fails, since the toggle had already set the lock in
    // the trigger logic.
    std::lock_guard lock(h.app->input_runtime()->mutex);
    EXPECT_FALSE(h.app->input_runtime()->state.lock_active);
  }
  // Still signed out, so this attempt records nothing either.
  apply(ExternalTrigger::Toggle);
  EXPECT_FALSE(h.app->active_recording().has_value());
}

// Cancelling differs from finishing in what comes after: the recording ends and no transcription
// starts. Both are checked, since a finished recording would pass the first check too.
TEST_F(ExternalTriggerApp, CancelDiscardsTheRecording) {
  h.launch(testing::ready_config());
  apply(ExternalTrigger::Toggle);
  ASSERT_TRUE(h.app->active_recording().has_value());
  apply(ExternalTrigger::Cancel);
  EXPECT_FALSE(h.app->active_recording().has_value());
  EXPECT_FALSE(h.app->transcribing());
  // Only the start of the status is compared, which leaves the rest of its wording free to change.
  EXPECT_TRUE(h.status().starts_with("Cancelado")) << h.status();
}

}  // namespace
}  // namespace mirvo
