#pragma once
// Where there is no system tray (stock GNOME Shell has none), the application would be
// invisible. When no tray host shows up within a grace period after the start, a small
// normal window opens instead: the status line, the tray menu's items as buttons, and how
// to get a tray on GNOME. A tray that appears later gets the icon as usual (Qt docks it),
// and the window may then be closed; until then closing it only minimises it.
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>

namespace mirvo::ui {

inline constexpr auto kTrayGracePeriod = std::chrono::seconds(3);
inline constexpr const char* kNoTrayHint =
    "Nenhuma bandeja do sistema foi encontrada. No GNOME, instale a extensão \"AppIndicator "
    "and KStatusNotifierItem Support\" para ver o ícone do Mirvo na barra superior.";

class TrayFallbackWindow final : public QWidget {
 public:
  // Mirrors `menu`: disabled items are text (the first one is the status line), checkable
  // ones check boxes, the others buttons that trigger the item.
  explicit TrayFallbackWindow(QMenu* menu);

 protected:
  void closeEvent(QCloseEvent* event) override;
};

class TrayFallback {
 public:
  explicit TrayFallback(QMenu* menu) : menu_(menu) {}
  ~TrayFallback();
  TrayFallback(const TrayFallback&) = delete;
  TrayFallback& operator=(const TrayFallback&) = delete;

  // Opens the window after `grace` unless a tray is there by then.
  void start(std::chrono::milliseconds grace = kTrayGracePeriod);
  TrayFallbackWindow* window() const { return window_.data(); }

 private:
  QPointer<QMenu> menu_;
  QPointer<QTimer> timer_;
  QPointer<TrayFallbackWindow> window_;
};

}  // namespace mirvo::ui
