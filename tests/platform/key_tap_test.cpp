// Keys driven through the X server (xdotool, i.e. XTest) reach the tap while another
// window has the focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/input/key_codes.h"
#include "desktop_env.h"
#include "platform/x11/key_listener.h"
#include "typing_target.h"

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;

class KeyTap : public ::testing::Test {
 protected:
  void install(Trigger trigger) {
    runtime = std::make_shared<SharedInputRuntime>(trigger, channel.sender);
    auto tap = linux_backend::install_x11_key_listener(runtime);
    ASSERT_TRUE(tap) << tap.error();
    handle = std::move(*tap);
  }

  // Runs `xdotool keydown/keyup KEY` steps, then collects the commands they sent. The
  // steps are followed by `fence` steps whose commands are known: X delivers events in order,
  // so once the fence's commands are in, everything the steps sent is in too, and nothing
  // later can belong to them. Returns the names before the fence's.
  using Steps = std::vector<std::pair<const char*, const char*>>;
  std::vector<std::string> drive(const Steps& steps, const Steps& fence,
                                 const std::vector<std::string>& fence_commands,
                                 std::size_t expected) {
    for (const auto& [action, key] : steps) EXPECT_EQ(run({"xdotool", action, key}), 0);
    for (const auto& [action, key] : fence) EXPECT_EQ(run({"xdotool", action, key}), 0);
    std::vector<std::string> names;
    // The limit only ends a failing case: a passing one returns as its last command arrives.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (names.size() < expected + fence_commands.size()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      auto c = channel.receiver.recv_for(std::max(left, 0ms));
      if (!c) break;
      names.emplace_back(command_name(*c));
      if (auto* captured = std::get_if<cmd::ShortcutCaptured>(&*c)) captures.push_back(*captured);
    }
    const bool fenced = names.size() >= fence_commands.size() &&
                        std::equal(fence_commands.rbegin(), fence_commands.rend(), names.rbegin());
    EXPECT_TRUE(fenced) << "the fence's commands did not come last";
    if (fenced) names.resize(names.size() - fence_commands.size());
    return names;
  }

  Channel channel = make_channel();
  std::shared_ptr<SharedInputRuntime> runtime;
  std::unique_ptr<TapHandle> handle;
  std::vector<cmd::ShortcutCaptured> captures;
};

TEST_F(KeyTap, ShortcutPressReleaseAndCancelWhileAnotherWindowHasTheFocus) {
  auto target = TypingTarget::open();
  ASSERT_TRUE(target.has_value());
  install(Hotkey{keys::kSpaceKeyCode, keys::kFlagControl});
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> steps;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"press and release",
       {{"keydown", "ctrl"}, {"keydown", "space"}, {"keyup", "space"}, {"keyup", "ctrl"}},
       {"TriggerPressed", "FinishRecording"}},
      {"modifier released first",
       {{"keydown", "ctrl"}, {"keydown", "space"}, {"keyup", "ctrl"}, {"keyup", "space"}},
       {"TriggerPressed", "CancelRecording", "FinishRecording"}},
      {"right Control counts as Control",
       {{"keydown", "Control_R"}, {"keydown", "space"}, {"keyup", "space"}, {"keyup", "Control_R"}},
       {"TriggerPressed", "FinishRecording"}},
      {"with Shift as well nothing happens",
       {{"keydown", "ctrl"},
        {"keydown", "shift"},
        {"keydown", "space"},
        {"keyup", "space"},
        {"keyup", "shift"},
        {"keyup", "ctrl"}},
       {}},
  };
  // A plain press and release of the shortcut closes each case.
  const Steps fence = {
      {"keydown", "ctrl"}, {"keydown", "space"}, {"keyup", "space"}, {"keyup", "ctrl"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drive(c.steps, fence, {"TriggerPressed", "FinishRecording"}, c.commands.size()),
              c.commands);
  }
}

TEST_F(KeyTap, CaptureRecordsTheFirstKeyDownWithItsModifiers) {
  install(FnTrigger{});
  const auto start_capture = [this] {
    std::lock_guard lock(runtime->mutex);
    runtime->state.capturing_shortcut = true;
  };
  start_capture();
  EXPECT_EQ(drive({{"keydown", "alt"},
                   {"keydown", "super"},
                   {"keydown", "k"},
                   {"keyup", "k"},
                   {"keyup", "super"},
                   {"keyup", "alt"}},
                  {}, {}, 1),
            std::vector<std::string>{"ShortcutCaptured"});
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].key_code, 40);  // the K key's position
  EXPECT_EQ(captures[0].modifiers, keys::kFlagOption | keys::kFlagCommand);
  // A second capture of a plain key fences the first: the releases above sent nothing.
  start_capture();
  EXPECT_EQ(drive({}, {{"keydown", "z"}, {"keyup", "z"}}, {"ShortcutCaptured"}, 0),
            std::vector<std::string>{});
  ASSERT_EQ(captures.size(), 2u);
  EXPECT_EQ(captures[1].modifiers, 0u);
}

TEST_F(KeyTap, InstallFailsWithThePermissionTextWithoutADisplay) {
  DisplayOverride use(":nonexistent");
  runtime = std::make_shared<SharedInputRuntime>(FnTrigger{}, channel.sender);
  auto tap = linux_backend::install_x11_key_listener(runtime);
  ASSERT_FALSE(tap);
  EXPECT_EQ(tap.error(),
            "Input Monitoring or Accessibility permission is missing, or CGEventTap could not be "
            "created");
}

}  // namespace
}  // namespace mirvo::testing
