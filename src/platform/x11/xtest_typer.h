#pragma once
// Typing Unicode text into the focused window with XTest.
#include <chrono>
#include <memory>

#include "core/platform.h"

namespace mirvo::linux_backend {

struct TypingTimings {
  // Clients reload the keymap when told it changed; key events that arrive before they
  // did so are read with the old map. Waited once per keymap change (3 ms was measured
  // as the least that works for one change).
  std::chrono::microseconds remap_settle{5000};
  // After every piece, as on every platform.
  std::chrono::microseconds piece_pause{1000};
  // Spare keys lent to characters stay lent while text keeps coming, and are given back
  // (on the thread's event loop) once none has been typed for this long; a key is lent to
  // another character no sooner either. A client still behind on the last keys must not
  // fetch a keymap without them.
  std::chrono::microseconds give_back_after{1'000'000};
};

// Opens the display on first use. "Accessibility permission is required to type text"
// when there is no display or no XTest on it.
std::unique_ptr<TextInserter> make_xtest_typer(TypingTimings timings = {});

}  // namespace mirvo::linux_backend
