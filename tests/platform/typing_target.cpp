// A text box that takes the keyboard focus and reports its content, for typing tests.
// stdin: "clear" empties it (answers "cleared"), "dump" answers the UTF-8 content in
// hexadecimal on one line, "expect <hex>" answers "arrived <ns>" (CLOCK_MONOTONIC) as soon as
// the content is that UTF-8 text, "focus" answers "focused" or "unfocused". Prints "ready"
// once the window has the focus.
#include <QApplication>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QPlainTextEdit edit;
  edit.setWindowTitle("mirvo typing target");
  edit.resize(600, 400);
  edit.show();
  edit.activateWindow();
  edit.setFocus();

  bool announced = false;
  auto announce = [&] {
    if (!announced && edit.hasFocus() && edit.isActiveWindow()) {
      announced = true;
      std::puts("ready");
      std::fflush(stdout);
    }
  };
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!edit.isActiveWindow()) edit.activateWindow();
    announce();
  });
  poll.start(20);

  // The content a benchmark waits for; checked on every change, so the time is when the
  // last character was taken in.
  std::optional<QByteArray> expected;
  auto check_expected = [&] {
    if (!expected || edit.toPlainText().toUtf8() != *expected) return;
    expected.reset();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("arrived %lld\n",
                static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    std::fflush(stdout);
  };
  QObject::connect(&edit, &QPlainTextEdit::textChanged, check_expected);

  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      app.quit();
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line == "clear") {
        edit.clear();
        std::puts("cleared");
      } else if (line == "dump") {
        const QByteArray hex = edit.toPlainText().toUtf8().toHex();
        std::puts(hex.isEmpty() ? "-" : hex.constData());
      } else if (line == "focus") {
        std::puts(edit.isActiveWindow() ? "focused" : "unfocused");
      } else if (line.rfind("expect ", 0) == 0) {
        expected = QByteArray::fromHex(QByteArray::fromStdString(line.substr(7)));
        check_expected();
      }
      std::fflush(stdout);
    }
  });
  return app.exec();
}
