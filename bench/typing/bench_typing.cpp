// Typing 1,000 mixed characters into a real X client: the time from the start of
// insert_text to the client holding the whole text, median of several runs. Starts its own
// Xvfb and the typing target; prints figures, asserts nothing.
//
//   bench_typing [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop.h"
#include "platform/x11/xtest_typer.h"

namespace {

using namespace std::chrono_literals;

// Dictation-like text: plain words, Portuguese accents (capitals too), characters no
// keymap has, line breaks.
std::string mixed_text(std::size_t characters) {
  const char* words[] = {"Olá", "ação", "ÇÃO",  "você",  "É",    "coração", "está", "Ônibus", "€",
                         "ß",   "漢",   "🙂", "1234,", "(ok)", "fim.\n",  "pão",  "À",      "ü"};
  std::string text;
  std::size_t count = 0;
  for (std::size_t i = 0; count < characters; ++i) {
    std::string w = words[(i * 7) % std::size(words)];
    if (w.back() != '\n') w += ' ';
    for (std::size_t k = 0; k < w.size() && count < characters;) {
      const auto b = static_cast<unsigned char>(w[k]);
      const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      text += w.substr(k, len);
      k += len;
      ++count;
    }
  }
  return text;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
    out += digits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  auto x = mirvo::testing::XServer::start();
  if (!x) {
    std::fputs("could not start Xvfb\n", stderr);
    return 1;
  }
  ::setenv("DISPLAY", x->display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  auto target = mirvo::testing::Child::spawn({MIRVO_TYPING_TARGET}, true);
  if (!target || target->read_line(10s) != "ready") {
    std::fputs("the typing target did not get the focus\n", stderr);
    return 1;
  }
  const std::string text = mixed_text(1000);
  // Each run with a new typer: the first text lends spare keys to the characters the
  // keymap lacks, the second finds them lent.
  std::vector<double> first_ms, again_ms;
  for (int run = 0; run < runs; ++run) {
    auto typer = mirvo::linux_backend::make_xtest_typer();
    for (auto* figures : {&first_ms, &again_ms}) {
      if (!target->send_line("clear") || target->read_line(5s) != "cleared") return 1;
      if (!target->send_line("expect " + hex(text))) return 1;
      const std::int64_t started = monotonic_ns();
      if (auto typed = typer->insert_text(text); !typed) {
        std::fprintf(stderr, "typing failed: %s\n", typed.error().c_str());
        return 1;
      }
      const std::int64_t returned = monotonic_ns();
      const auto arrived = target->read_line(10s);
      if (!arrived || arrived->rfind("arrived ", 0) != 0) {
        std::fprintf(stderr, "the text did not arrive whole within 10 s (%s)\n",
                     arrived.value_or("no answer").c_str());
        if (target->send_line("dump")) {
          std::fprintf(stderr, "it holds (hex): %s\n", target->read_line(5s).value_or("?").c_str());
        }
        return 1;
      }
      const double ms = static_cast<double>(std::stoll(arrived->substr(8)) - started) / 1e6;
      std::printf(
          "run %d, %s: %.1f ms to the last character (insert_text returned after %.1f ms)\n",
          run + 1, figures == &first_ms ? "first text" : "again", ms,
          static_cast<double>(returned - started) / 1e6);
      figures->push_back(ms);
    }
  }
  for (auto* figures : {&first_ms, &again_ms}) {
    std::sort(figures->begin(), figures->end());
    std::printf(
        "typing 1000 mixed characters (%zu bytes), %s: median %.1f ms, min %.1f, max %.1f over %d "
        "runs\n",
        text.size(), figures == &first_ms ? "first text of a typer" : "second text",
        (*figures)[figures->size() / 2], figures->front(), figures->back(), runs);
  }
  return 0;
}
