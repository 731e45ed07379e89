// The engine settings on a real X server under a window manager: "Testar" with a real click
// sends the bundled sample to mirvo-platform's OpenAI-compatible route and shows its text.
// The screenshot is the README's.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "desktop_env.h"
#include "support/platform_process.h"
#include "ui/engine_dialog.h"

namespace mirvo::ui {
namespace {

using namespace testing;

constexpr const char* kSpoken = "Olá, este é um teste do Mirvo.";

void click(QWidget* w) {
  const QPoint p = w->mapToGlobal(w->rect().center());
  g_session->run({"xdotool", "mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y()),
                  "click", "1"});
}

TEST(EngineDialogOnScreen, TestarShowsTheStandInsText) {
  mirvo::testing::PlatformProcess platform(
      {"--transcript", kSpoken, "--engine-key", "sk-demo-0000"});
  ASSERT_TRUE(platform.ok()) << platform.failure();
  EngineConfig engine;
  engine.base_url = platform.base_url() + "/v1";
  engine.model = "whisper-1";
  engine.language = "pt";
  engine.api_key = "sk-demo-0000";
  Channel channel = make_channel();
  QtEngineSettings settings;
  settings.open(engine, channel.sender);
  EngineDialog* dialog = settings.dialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(wait_until([&] { return dialog->isVisible() && dialog->isActiveWindow(); }));

  auto* test = dialog->findChild<QPushButton*>(QStringLiteral("engine-test"));
  auto* message = dialog->findChild<QLabel*>(QStringLiteral("engine-message"));
  ASSERT_NE(test, nullptr);
  ASSERT_NE(message, nullptr);
  click(test);
  ASSERT_TRUE(wait_until(
      [&] { return !dialog->testing() && message->text().toStdString() == kSpoken; }, 20000))
      << "shown: " << message->text().toStdString();

  grab_when(dialog->frameGeometry(), painted)
      .save(screenshot_path(QStringLiteral("engine-dialog")));
  EXPECT_TRUE(channel.receiver.try_recv() == std::nullopt) << "a test saves nothing";
}

}  // namespace
}  // namespace mirvo::ui
