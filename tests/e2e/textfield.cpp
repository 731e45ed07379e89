// mirvo-e2e-textfield: the "focused application" of the end-to-end suite. One plain text
// field in a window of its own; everything that happens to it is written to standard
// output as one line per event, so the driver can see what was typed into a real X client
// and whether the field ever lost the keyboard focus:
//
//   ready <x11-window-id>
//   text <unix-ns> <content as a JSON string>
//   focus-in <unix-ns>
//   focus-out <unix-ns>
//   paste <unix-ns>          (refused: the field takes typed text only)
//   key-down <unix-ns> <x11-keycode> [repeat], key-up <unix-ns> <x11-keycode> [repeat]
//                            (the time the X server stamped the event; "repeat" when Qt
//                            took it for keyboard auto-repeat)
//
// Lines are flushed at once; the driver timestamps nothing itself.
#include <time.h>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::int64_t unix_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// JSON string literal of UTF-8 text: quotes, backslashes and control characters escaped.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", b);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void report(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// When the X server took the key event, on the wall clock. The server stamps events with
// its monotonic clock in milliseconds (Xvfb: CLOCK_MONOTONIC), which says when every
// client, the app's key listener included, was handed the event; Qt may hold a release
// back to tell auto-repeat apart, so the arrival time would be late. If the stamp does not
// look like this machine's monotonic clock, the arrival time is reported instead.
std::int64_t server_time_as_unix_ns(const QKeyEvent* event) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t mono_ms =
      static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  const std::int64_t age_ms =
      (mono_ms & 0xFFFFFFFF) - static_cast<std::int64_t>(event->timestamp());
  if (age_ms < 0 || age_ms > 10'000) return unix_ns();
  return unix_ns() - age_ms * 1'000'000;
}

void report_key(const char* kind, const QKeyEvent* event) {
  report(std::string(kind) + " " + std::to_string(server_time_as_unix_ns(event)) + " " +
         std::to_string(event->nativeScanCode()) + (event->isAutoRepeat() ? " repeat" : ""));
}

class Field : public QPlainTextEdit {
 protected:
  // The field takes typed text only. Pasting is refused and reported: Qt 6.4 crashes
  // reading a clipboard nobody owns on this bare desktop, and a Control+V that a faulty
  // dictation types must show up as a fault, not as a dead field.
  void keyPressEvent(QKeyEvent* event) override {
    report_key("key-down", event);
    if (event->matches(QKeySequence::Paste)) {
      report("paste " + std::to_string(unix_ns()));
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }
  void keyReleaseEvent(QKeyEvent* event) override {
    report_key("key-up", event);
    QPlainTextEdit::keyReleaseEvent(event);
  }
  void insertFromMimeData(const QMimeData*) override {}
  bool canInsertFromMimeData(const QMimeData*) const override { return false; }

  void focusInEvent(QFocusEvent* event) override {
    report("focus-in " + std::to_string(unix_ns()));
    QPlainTextEdit::focusInEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    report("focus-out " + std::to_string(unix_ns()));
    QPlainTextEdit::focusOutEvent(event);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Field field;
  field.setWindowTitle(QStringLiteral("mirvo-e2e-textfield"));
  field.resize(640, 240);
  field.move(40, 40);
  QObject::connect(&field, &QPlainTextEdit::textChanged, &field, [&field] {
    report("text " + std::to_string(unix_ns()) + " " +
           json_string(field.toPlainText().toStdString()));
  });
  field.show();
  // The window id is known once the native window exists, right after show().
  QTimer::singleShot(0, &field, [&field] {
    report("ready " + std::to_string(static_cast<unsigned long long>(field.winId())));
  });
  return app.exec();
}
