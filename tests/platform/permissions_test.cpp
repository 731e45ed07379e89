// Missing XTest, XInput 2 or capture device show up as the matching missing permission.
#include <gtest/gtest.h>

#include "desktop_env.h"
#include "platform/audio/qt_microphone.h"
#include "platform/backends.h"

namespace mirvo::testing {
namespace {

TEST(Permissions, FollowTheExtensionsOfTheDisplay) {
  struct Case {
    const char* name;
    std::vector<std::string> server_args;
    bool accessibility;
    bool input_monitoring;
  };
  const Case cases[] = {
      {"everything", {}, true, true}, {"no XTest", {"-extension", "XTEST"}, false, true},
      // Xvfb cannot run without XInput; a missing display covers that side below.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = XServer::start(c.server_args);
    ASSERT_TRUE(x);
    DisplayOverride use(x->display());
    auto permissions = linux_backend::make_permissions();
    EXPECT_EQ(permissions->accessibility_trusted(), c.accessibility);
    EXPECT_EQ(permissions->request_accessibility_access(), c.accessibility);
    EXPECT_EQ(permissions->listen_event_access(), c.input_monitoring);
    if (!c.accessibility) {  // typing itself is tested on the main display
      auto typed = linux_backend::make_text_inserter()->insert_text("x");
      ASSERT_FALSE(typed);
      EXPECT_EQ(typed.error(), "Accessibility permission is required to type text");
    }
  }
}

TEST(Permissions, NoDisplayMeansNeitherTypingNorReadingKeys) {
  DisplayOverride use(":nonexistent");
  auto permissions = linux_backend::make_permissions();
  EXPECT_FALSE(permissions->accessibility_trusted());
  EXPECT_FALSE(permissions->listen_event_access());
}

TEST(Microphone, AuthorizedWithACaptureDevice) {
  EXPECT_EQ(linux_backend::make_qt_microphone()->microphone_access(), MicrophoneAccess::Authorized);
}

// Run by the test binary against a sound server without any source.
TEST(NoMicrophone, ReportedAsDeniedAndRecordingCannotStart) {
  auto microphone = linux_backend::make_qt_microphone();
  EXPECT_EQ(microphone->microphone_access(), MicrophoneAccess::Denied);
  const auto path = std::filesystem::temp_directory_path() / ".mirvo-recording-no-mic.wav";
  std::filesystem::remove(path);
  auto started = microphone->start(path);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "AVAudioRecorder could not be initialized");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace mirvo::testing
