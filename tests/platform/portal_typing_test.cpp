// Typing through the remote desktop portal, against the stand-in portal service on a private
// session bus: the keysyms in order, the user's permission kept and reused through restore
// tokens, and a refusal leaving the text to the clipboard.
#include <gtest/gtest.h>
#include <QDBusConnection>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/portal/remote_desktop_typer.h"
#include "private_bus.h"
#include "support/child_process.h"

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;

class PortalTyping : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink([this](const std::string& line) { logs.push_back(line); });
    if (auto started = PrivateBus::start()) bus.emplace(std::move(*started));
    ASSERT_TRUE(bus.has_value()) << "dbus-daemon did not start";
  }
  void TearDown() override { set_log_sink(nullptr); }

  void start_portal(std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {MIRVO_PORTAL_STANDIN};
    argv.insert(argv.end(), options.begin(), options.end());
    ChildOptions child;
    child.environment.set["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
    child.input_pipe = true;
    portal = std::make_unique<ChildProcess>(argv, child);
    ASSERT_EQ(portal->read_line(20s), "ready") << portal->err();
  }

  Result<std::unique_ptr<TextInserter>> make_typer(std::optional<std::string> token = {}) {
    static std::atomic<int> count{0};
    portal::RemoteDesktopTyping typing;
    typing.app_id = "mirvo-recorder";
    typing.restore_token = std::move(token);
    typing.store_token = [this](const std::string& t) { stored.push_back(t); };
    typing.answer_limit = 20s;
    return portal::make_remote_desktop_typer(
        QDBusConnection::connectToBus(QString::fromStdString(bus->address()),
                                      QStringLiteral("mirvo-typing-test-%1").arg(++count)),
        std::move(typing));
  }

  std::string line() { return portal->read_line(20s).value_or("(nothing)"); }

  // The keysym lines of `count` characters: each pressed, then released.
  std::vector<std::string> keysym_lines(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < 2 * count; ++i) lines.push_back(line());
    return lines;
  }

  static std::vector<std::string> typed(const std::vector<std::uint32_t>& keysyms) {
    std::vector<std::string> lines;
    for (const std::uint32_t k : keysyms) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%x", k);
      lines.push_back(std::string("Keysym ") + hex + " 1");
      lines.push_back(std::string("Keysym ") + hex + " 0");
    }
    return lines;
  }

  bool logged(const std::string& text) const {
    for (const auto& l : logs) {
      if (l.starts_with(text)) return true;
    }
    return false;
  }

  std::optional<PrivateBus> bus;
  std::unique_ptr<ChildProcess> portal;
  std::vector<std::string> stored;
  std::vector<std::string> logs;
};

TEST_F(PortalTyping, TypesEachCharacterAsAKeysymAndKeepsThePermission) {
  start_portal();
  auto typer = make_typer();
  ASSERT_TRUE(typer.has_value()) << typer.error();
  EXPECT_EQ(line(), "Register mirvo-recorder");

  const std::string text = "olá\r\nA😀\t";
  auto first = (*typer)->insert_text(text);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(line().starts_with("CreateSession /org/freedesktop/portal/desktop/session/"));
  EXPECT_EQ(line(), "SelectDevices types=1 persist_mode=2 restore_token=(none)");
  EXPECT_EQ(line(), "Start");
  EXPECT_EQ(keysym_lines(7), typed({0x6f, 0x6c, 0xe1, 0xff0d, 0x41, 0x101f600, 0xff09}));
  EXPECT_EQ(stored, std::vector<std::string>{"token-1"});

  // The same session types the next text, across pieces, in order.
  std::string longer(60, 'a');
  longer += "ç\n";
  ASSERT_TRUE((*typer)->insert_text(longer).has_value());
  std::vector<std::uint32_t> expected(60, 0x61);
  expected.push_back(0xe7);
  expected.push_back(0xff0d);
  EXPECT_EQ(keysym_lines(expected.size()), typed(expected));
  for (const auto& l : logs) EXPECT_EQ(l.find("token-1"), std::string::npos) << l;

  // At the next start the stored token goes with the request, and the new one is stored.
  typer->reset();
  EXPECT_TRUE(line().starts_with("Close /org/freedesktop/portal/desktop/session/"));
  auto again = make_typer(stored.back());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(line(), "Register mirvo-recorder");
  ASSERT_TRUE((*again)->insert_text("z").has_value());
  (void)line();  // CreateSession
  EXPECT_EQ(line(), "SelectDevices types=1 persist_mode=2 restore_token=token-1");
  EXPECT_EQ(line(), "Start");
  EXPECT_EQ(keysym_lines(1), typed({0x7a}));
  EXPECT_EQ(stored, (std::vector<std::string>{"token-1", "token-2"}));
}

TEST_F(PortalTyping, ARefusalFailsWithoutTypingAndIsNotAskedAgain) {
  start_portal({"--start-response=1"});
  auto typer = make_typer();
  ASSERT_TRUE(typer.has_value()) << typer.error();
  EXPECT_EQ(line(), "Register mirvo-recorder");
  auto typed_text = (*typer)->insert_text("olá");
  ASSERT_FALSE(typed_text.has_value());
  EXPECT_NE(typed_text.error().find("the user did not allow typing"), std::string::npos)
      << typed_text.error();
  EXPECT_EQ((*typer)->typed_before_failure(), 0u);
  (void)line();  // CreateSession
  (void)line();  // SelectDevices
  EXPECT_EQ(line(), "Start");
  EXPECT_TRUE(line().starts_with("Close /org/freedesktop/portal/desktop/session/"));
  EXPECT_TRUE(stored.empty());

  // The next dictation goes to the clipboard at once: no new question.
  EXPECT_FALSE((*typer)->insert_text("de novo").has_value());
  ASSERT_TRUE(portal->send_line("close"));
  EXPECT_EQ(line(), "done close");
}

TEST_F(PortalTyping, WithoutTheInterfaceThereIsNoTyper) {
  for (const bool with_portal : {true, false}) {
    SCOPED_TRACE(with_portal);
    if (with_portal) start_portal({"--without-remote-desktop", "--without-registry"});
    auto typer = make_typer();
    ASSERT_FALSE(typer.has_value());
    EXPECT_TRUE(typer.error().starts_with("no remote desktop portal: ")) << typer.error();
    portal.reset();
  }
}

}  // namespace
}  // namespace mirvo::testing
