#include <cstdio>

#include "commands.h"

namespace mirvo::cli {

int prepare(const Args&) {
  std::fputs("mirvo prepare: not available in this build\n", stderr);
  return 2;
}

int merge(const Args&) {
  std::fputs("mirvo merge: not available in this build\n", stderr);
  return 2;
}

}  // namespace mirvo::cli
