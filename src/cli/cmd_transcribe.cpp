#include <cstdio>

#include "commands.h"

namespace mirvo::cli {

int transcribe(const Args&) {
  std::fputs("mirvo transcribe: not available in this build\n", stderr);
  return 2;
}

}  // namespace mirvo::cli
