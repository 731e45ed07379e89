#pragma once
// Shared helpers of the desktop tests.
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <string>

#include "support/wait_until.h"
#include "x_session.h"

namespace mirvo::ui::testing {

extern XSession* g_session;
extern bool g_composited;

// Spins the event loop until `done` holds or the deadline passes. `done` is asked once per
// round: it may consume what it looks at.
template <typename F>
bool wait_until(F done, int deadline_ms = 5000) {
  return mirvo::testing::wait_until(done, std::chrono::milliseconds(deadline_ms), [] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  });
}

inline QString screenshot_path(const QString& name) {
  QDir().mkpath(QStringLiteral(MIRVO_SCREENSHOT_DIR));
  return QStringLiteral(MIRVO_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

inline QImage grab_screen(const QRect& area) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .toImage();
}

// Grabs `area` until `ready(image)` holds, i.e. the screen shows what the test looks for
// (windows paint, and a compositor redraws, in their own time). Returns the last grab, so a
// failing check reports what was on screen.
template <typename Ready>
QImage grab_when(const QRect& area, Ready ready, int deadline_ms = 5000) {
  QImage image;
  wait_until(
      [&] {
        image = grab_screen(area);
        return ready(image);
      },
      deadline_ms);
  return image;
}

// Whether anything was drawn there: more than one colour.
inline bool painted(const QImage& image) {
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) {
      if (image.pixel(x, y) != image.pixel(0, 0)) return true;
    }
  }
  return false;
}

// Counts the paint events of one window and everything in it.
class PaintWatch final : public QObject {
 public:
  explicit PaintWatch(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~PaintWatch() override { qApp->removeEventFilter(this); }
  int count() const { return count_; }
  // Spins the event loop until a paint later than the `since`-th one.
  bool wait_after(int since, int deadline_ms = 5000) {
    return wait_until([&] { return count_ > since; }, deadline_ms);
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* widget = qobject_cast<QWidget*>(object);
      if (widget && widget->window() == window_) ++count_;
    }
    return false;
  }

 private:
  QWidget* window_;
  int count_ = 0;
};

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
