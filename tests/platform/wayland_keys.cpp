// A keyboard of its own on the compositor WAYLAND_DISPLAY names, held by a script: each line
// "press N" or "release N" (a Linux input code) on standard input is one key event, answered
// with "ok" once the compositor has it. Prints "ready" when the keyboard exists; exits at the
// end of its input, or with status 1 when the compositor goes away.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "wayland_keyboard.h"

int main(int argc, char** argv) {
  auto keyboard = mirvo::testing::UserKeyboard::open(argc > 1 ? argv[1] : "us");
  if (!keyboard) {
    std::fputs("wayland_keys: no virtual keyboard on this compositor\n", stderr);
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb;
    std::uint32_t code = 0;
    if (!(words >> verb >> code) || (verb != "press" && verb != "release")) {
      std::fprintf(stderr, "wayland_keys: not understood: %s\n", line.c_str());
      continue;
    }
    if (!keyboard->set_key(code, verb == "press")) return 1;
    std::puts("ok");
    std::fflush(stdout);
  }
  return 0;
}
