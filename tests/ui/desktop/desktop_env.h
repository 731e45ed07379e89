#pragma once
// Shared helpers of the desktop tests.
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <string>

#include "x_session.h"

namespace mirvo::ui::testing {

extern XSession* g_session;
extern bool g_composited;

// Spins the event loop until `done` holds or the deadline passes.
template <typename F>
bool wait_until(F done, int deadline_ms = 5000) {
  // `done` is asked once per round: it may consume what it looks at.
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    if (done()) return true;
    if (timer.elapsed() >= deadline_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

inline void pause_ms(int ms) { wait_until([] { return false; }, ms); }

inline QString screenshot_path(const QString& name) {
  QDir().mkpath(QStringLiteral(MIRVO_SCREENSHOT_DIR));
  return QStringLiteral(MIRVO_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

inline QImage grab_screen(const QRect& area) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .toImage();
}

inline bool close_colour(QColor a, QColor b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

inline std::string describe(QColor c) { return c.name(QColor::HexRgb).toStdString(); }

// A full-screen checkerboard behind the windows under test, so see-through parts show.
class Backdrop final : public QWidget {
 public:
  Backdrop() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint) {
    setGeometry(QGuiApplication::primaryScreen()->geometry());
  }
  static QColor colour_at(QPoint p) {
    return ((p.x() / 16) + (p.y() / 16)) % 2 ? QColor(0xD8, 0xDE, 0xE9) : QColor(0xEC, 0xEF, 0xF4);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    for (int y = 0; y < height(); y += 16) {
      for (int x = 0; x < width(); x += 16) painter.fillRect(x, y, 16, 16, colour_at({x, y}));
    }
  }
};

}  // namespace mirvo::ui::testing
