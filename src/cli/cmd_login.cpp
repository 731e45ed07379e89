#include <cstdio>

#include "commands.h"

namespace mirvo::cli {

int login(const Args&) {
  std::fputs("mirvo login: not available in this build\n", stderr);
  return 2;
}

}  // namespace mirvo::cli
