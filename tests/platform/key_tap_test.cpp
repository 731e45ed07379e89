// Keys driven through the X server (xdotool, i.e. XTest) reach the tap while another
// window has the focus.
#include <gtest/gtest.h>

#include <vector>

#include "core/input/key_codes.h"
#include "platform/x11/key_listener.h"
#include "desktop_env.h"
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

  // Runs `xdotool keydown/keyup KEY` steps, then collects the commands sent.
  std::vector<std::string> drive(const std::vector<std::pair<const char*, const char*>>& steps) {
    for (const auto& [action, key] : steps) EXPECT_EQ(run({"xdotool", action, key}), 0);
    std::vector<std::string> names;
    while (auto c = channel.receiver.recv_for(300ms)) {
      names.emplace_back(command_name(*c));
      if (auto* captured = std::get_if<cmd::ShortcutCaptured>(&*c)) capture = *captured;
    }
    return names;
  }

  Channel channel = make_channel();
  std::shared_ptr<SharedInputRuntime> runtime;
  std::unique_ptr<TapHandle> handle;
  cmd::ShortcutCaptured capture;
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
       {{"keydown", "Control_R"}, {"keydown", "space"}, {"keyup", "space"},
        {"keyup", "Control_R"}},
       {"TriggerPressed", "FinishRecording"}},
      {"with Shift as well nothing happens",
       {{"keydown", "ctrl"}, {"keydown", "shift"}, {"keydown", "space"}, {"keyup", "space"},
        {"keyup", "shift"}, {"keyup", "ctrl"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drive(c.steps), c.commands);
  }
}

TEST_F(KeyTap, CaptureRecordsTheFirstKeyDownWithItsModifiers) {
  install(FnTrigger{});
  {
    std::lock_guard lock(runtime->mutex);
    runtime->state.capturing_shortcut = true;
  }
  EXPECT_EQ(drive({{"keydown", "alt"}, {"keydown", "super"}, {"keydown", "k"}, {"keyup", "k"},
                   {"keyup", "super"}, {"keyup", "alt"}}),
            std::vector<std::string>{"ShortcutCaptured"});
  EXPECT_EQ(capture.key_code, 40);  // the K key's position
  EXPECT_EQ(capture.modifiers, keys::kFlagOption | keys::kFlagCommand);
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
