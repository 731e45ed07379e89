#pragma once
// The clipboard of an X display held as the X11 CLIPBOARD selection by a connection of the
// app's own. On GNOME's Wayland session this is how the app reaches Wayland applications:
// mutter has no data control, but it bridges the CLIPBOARD of an X11 client of its XWayland to
// its Wayland clients even while that client has no focus (KWin does not).
//
// A thread of its own owns the connection and an unmapped window, and answers whoever asks for
// the selection, so the clipboard keeps working while the application thread is busy. What
// this client set stays on the clipboard for as long as the object lives (the owner serves the
// data on X11 too).
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "core/platform.h"
#include "platform/pasting_clipboard.h"

namespace mirvo::linux_backend {

class SelectionClipboard final : public PastingClipboard {
 public:
  // Connects to the X display DISPLAY names (`display` when given, ":N"); XAUTHORITY as
  // usual. An error when there is none.
  static Result<std::unique_ptr<SelectionClipboard>> connect(const std::string& display = {});

  ~SelectionClipboard() override;
  SelectionClipboard(const SelectionClipboard&) = delete;
  SelectionClipboard& operator=(const SelectionClipboard&) = delete;

  // Puts `text` on the clipboard (UTF8_STRING, text/plain;charset=utf-8 and the usual text
  // targets). Any thread; returns without waiting for the X server.
  void set_text(const std::string& text) override;

  // See PastingClipboard. Before the paste key, it waits (at most a second) for the first
  // read of the new selection's text: mutter, which bridges a new X11 owner to its Wayland
  // clients, reads it at once to keep a copy, once its clients know of it; a key pressed
  // before that would paste the old text.
  Status paste(const std::string& text, const std::function<Status()>& press_paste,
               std::chrono::milliseconds limit = std::chrono::seconds(2)) override;

  struct State;

 private:
  explicit SelectionClipboard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mirvo::linux_backend
