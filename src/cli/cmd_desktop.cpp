#include <cstdio>

#include "commands.h"

namespace mirvo::cli {

int type(const Args&) {
  std::fputs("mirvo type: not available in this build\n", stderr);
  return 2;
}

int record(const Args&) {
  std::fputs("mirvo record: not available in this build\n", stderr);
  return 2;
}

int keys(const Args&) {
  std::fputs("mirvo keys: not available in this build\n", stderr);
  return 2;
}

}  // namespace mirvo::cli
