#pragma once
// A clipboard held by a connection of the app's own, served from a thread of its own, so it
// can paste: the text goes on it, the paste key goes to the focused application, and what the
// clipboard held before comes back once the application has taken the text.
#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"
#include "core/platform.h"

namespace mirvo::linux_backend {

class PastingClipboard : public Clipboard {
 public:
  // The clipboard-and-paste step: keeps what the clipboard holds now (every type it offers,
  // up to a size limit), puts `text` on it, calls `press_paste` (which sends the paste key to
  // the focused application) and waits, at most `limit`, until an application has taken the
  // text (read it to the end). Then the clipboard gets back what it held before, unless
  // something else was put on it meanwhile. An error when `press_paste` fails or nothing took
  // the text in time: `text` then stays on the clipboard.
  virtual Status paste(const std::string& text, const std::function<Status()>& press_paste,
                       std::chrono::milliseconds limit = std::chrono::seconds(2)) = 0;
};

// The error of a paste whose text nothing took: the clipboard stopped working (`gone`, why),
// something else was put on it first (`replaced`), or nothing asked within `limit`.
inline Status untaken_paste(const std::string& gone, bool replaced,
                            std::chrono::milliseconds limit) {
  if (!gone.empty()) return fail("the clipboard is not available: " + gone);
  if (replaced) return fail("the clipboard changed before an application took the text");
  return fail("no application took the pasted text within " + std::to_string(limit.count()) +
              " ms");
}

}  // namespace mirvo::linux_backend
