#pragma once
// The clipboard of a Wayland session, held as a Wayland client of its own through the
// compositor's data control protocol (zwlr_data_control_manager_v1: sway and the other
// wlroots compositors, KDE Plasma). Such a client may set the selection without having the
// focus, which a window of the app, unfocused as the overlay always is, cannot: KWin takes
// the X11 clipboard of an XWayland window only while one has the focus.
//
// A thread of its own serves the text to whoever pastes it (a data transfer is the owner
// writing into a pipe the reader gave), so the clipboard keeps working while the
// application thread is busy, even typing. What this client set stays on the clipboard for as
// long as the object lives (on Wayland the owner serves the data; the clipboard is empty once
// it has gone).
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "core/platform.h"
#include "platform/pasting_clipboard.h"

namespace mirvo::linux_backend {

class DataControlClipboard final : public PastingClipboard {
 public:
  // Connects to the compositor WAYLAND_DISPLAY names (`display` when given: a name or a
  // socket's full path). An error when there is none, or it offers no data control or no
  // seat (GNOME's mutter has none).
  static Result<std::unique_ptr<DataControlClipboard>> connect(const std::string& display = {});

  ~DataControlClipboard() override;
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  // Puts `text` on the clipboard (text/plain;charset=utf-8 and the usual text types). Any
  // thread; returns without waiting for the compositor.
  void set_text(const std::string& text) override;

  // See PastingClipboard.
  Status paste(const std::string& text, const std::function<Status()>& press_paste,
               std::chrono::milliseconds limit = std::chrono::seconds(2)) override;

  struct State;

 private:
  explicit DataControlClipboard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mirvo::linux_backend
