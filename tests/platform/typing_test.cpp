#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/x11/xtest_typer.h"
#include "desktop_env.h"
#include "typing_target.h"

namespace mirvo::testing {

using namespace std::chrono_literals;

std::optional<TypingTarget> TypingTarget::open() {
  auto child = Child::spawn({MIRVO_TYPING_TARGET}, true);
  if (!child) return std::nullopt;
  if (child->read_line(10s) != "ready") return std::nullopt;
  return TypingTarget(std::move(*child));
}

bool TypingTarget::clear() {
  return child_.send_line("clear") && child_.read_line(5s) == "cleared";
}

std::optional<std::string> TypingTarget::content() {
  if (!child_.send_line("dump")) return std::nullopt;
  auto hex = child_.read_line(5s);
  if (!hex) return std::nullopt;
  if (*hex == "-") return std::string();
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex->size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex->substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string TypingTarget::wait_for(const std::string& expected, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string last;
  do {
    last = content().value_or("<no answer>");
    if (last == expected) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return last;
}

namespace {

// 1,000 characters of dictation-like text: accents, capitals with accents, an emoji now and
// then, line breaks.
std::string thousand_characters() {
  const char* words[] = {"Olá", "ação", "ÇÃO", "naïve", "ß", "€", "coração", "É", "você",
                         "😀", "Über", "ñandú", "1234", "(ok)", "fim.\n", "\"aspas\"", "à", "Ô"};
  std::string text;
  std::size_t chars = 0;
  for (std::size_t i = 0; chars < 1000; ++i) {
    std::string w = std::string(words[(i * 7) % std::size(words)]);
    if (w.back() != '\n') w += ' ';
    for (std::size_t k = 0; k < w.size() && chars < 1000;) {
      const auto b = static_cast<unsigned char>(w[k]);
      const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      text += w.substr(k, len);
      k += len;
      ++chars;
    }
  }
  return text;
}

TEST(Typing, ArrivesByteExactInTheFocusedWindow) {
  auto target = TypingTarget::open();
  ASSERT_TRUE(target.has_value()) << "the typing target did not get the focus";
  auto typer = linux_backend::make_xtest_typer();
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"ASCII", "Hello, World! 0123456789 ~`!@#$%^&*()_+-=[]{}|;':\",./<>?"},
      {"accents", "ação ÇÃO naïve ß €"},
      {"emoji", "ok 😀👍🏽 fim"},
      {"blank line", "primeira linha\n\nterceira linha"},
      {"tab", "a\tb"},
      {"1000 characters", thousand_characters()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(target->clear());
    const auto started = std::chrono::steady_clock::now();
    auto typed = typer->insert_text(c.text);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_EQ(target->wait_for(c.text), c.text);
    std::printf("[ figure ] typing %s (%zu bytes) took %.1f ms\n", c.name, c.text.size(),
                std::chrono::duration<double, std::milli>(took).count());
  }
}

TEST(Typing, EmptyTextSucceedsWithoutADisplay) {
  auto typer = linux_backend::make_xtest_typer();
  DisplayOverride none(":nonexistent");
  EXPECT_TRUE(typer->insert_text(""));
  auto typed = typer->insert_text("x");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), "Accessibility permission is required to type text");
}

}  // namespace
}  // namespace mirvo::testing
