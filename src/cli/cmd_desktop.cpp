// Diagnostic subcommands over the desktop back ends: typing, recording, the key taps.
#include <cstdio>
#include <string>

#include "commands.h"

#ifdef MIRVO_HAVE_DESKTOP

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "core/config.h"
#include "core/input/input_runtime.h"
#include "platform/audio/qt_microphone.h"
#include "platform/backends.h"

namespace mirvo::cli {

namespace {

std::atomic<bool> g_interrupted{false};

// Only stores the flag that keys() polls: printing or allocating is not allowed inside a signal
// handler.
void on_signal(int) { g_interrupted = true; }

// "fn", or "KEYCODE:MODIFIERS" with the modifiers in decimal or "0x" hexadecimal.
std::optional<Trigger> parse_trigger(const std::string& text) {
  if (text == "fn") return FnTrigger{};
  const auto colon = text.find(':');
  // Both sides of the colon must have text: `49:` and `:0x40000` are refused.
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
  try {
    std::size_t used = 0;
    const unsigned long key = std::stoul(text.substr(0, colon), &used, 10);
    // `used` catches trailing characters, as in `49x:0`, and the limit keeps the cast to 16 bits
    // below from dropping bits.
    if (used != colon || key > 0xFFFF) return std::nullopt;
    const std::string mods = text.substr(colon + 1);
    // Base 0 picks the base from the prefix: 0x40000 gives 262144, while a plain leading zero
    // means octal, so 010 gives 8.
    const unsigned long long modifiers = std::stoull(mods, &used, 0);
    if (used != mods.size()) return std::nullopt;
    return Hotkey{static_cast<std::uint16_t>(key), modifiers};
  } catch (const std::exception&) {
    // stoul and stoull throw when there are no digits or the number overflows.
    return std::nullopt;
  }
}

}  // namespace

int type(const Args& args) {
  if (args.size() != 1) {
    std::fputs("usage: mirvo type TEXT\n", stderr);
    return 2;
  }
  // The remote desktop portal is reached through Qt's D-Bus module. Without the app's stored
  // permission (its token is single-use), the desktop asks every time, and the text waits
  // for the answer.
  int argc = 1;
  // Qt keeps references to argc and argv, so they are declared before the application object and
  // outlive it.
  char name[] = "mirvo";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  linux_backend::PortalTyping portal;
  portal.wait_for_answer = true;
  auto choice = linux_backend::choose_text_inserter(std::move(portal));
  if (choice.mechanism.empty()) {
    std::fprintf(stderr, "no way to type in this session: %s\n", choice.reason.c_str());
  } else if (choice.reason.empty()) {
    std::fprintf(stderr, "typing through %s\n", choice.mechanism.c_str());
  } else {
    std::fprintf(stderr, "typing through %s (%s)\n", choice.mechanism.c_str(),
                 choice.reason.c_str());
  }
  // Runs even when no mechanism was named above, so the choice must hold an inserter in that case
  // too.
  auto typed = choice.inserter->insert_text(args[0]);
  if (!typed) {
    std::fprintf(stderr, "%s\n", typed.error().c_str());
    return 1;
  }
  return 0;
}

int record(const Args& args) {
  // -1 means no valid length and fails the range check below, so a wrong argument count and a bad
  // number both end in the usage text.
  double seconds = -1;
  if (args.size() == 3 && args[1] == "--seconds") {
    try {
      std::size_t used = 0;
      seconds = std::stod(args[2], &used);
      // `10s` parses as 10 with 2 of 3 characters used, and is refused.
      if (used != args[2].size()) seconds = -1;
    } catch (const std::exception&) {
      seconds = -1;
    }
  }
  // Written as a negation so that `nan`, which stod accepts, is refused: each comparison with it
  // is false. The limit of 3600 also keeps the timer's milliseconds at 3,600,000 or less, well
  // within an int.
  if (!(seconds > 0 && seconds <= 3600)) {
    std::fputs("usage: mirvo record FILE --seconds N\n", stderr);
    return 2;
  }
  int argc = 1;
  char name[] = "mirvo";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  auto microphone = linux_backend::make_qt_microphone();
  auto started = microphone->start(args[0]);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  std::unique_ptr<AudioRecorder> recorder = std::move(*started);
  QTimer level;
  // Runs on the event loop, about 30 times a second, and borrows the recorder; the timer is
  // stopped before the recorder is.
  QObject::connect(&level, &QTimer::timeout, [&] {
    std::printf("%.1f\n", static_cast<double>(recorder->average_power_db()));
    std::fflush(stdout);
  });
  level.start(33);
  QTimer::singleShot(static_cast<int>(seconds * 1000), [&] { app.quit(); });
  app.exec();
  level.stop();
  // A borrowed view for the statistics; `recorder` keeps ownership, and another recorder type just
  // skips the report.
  auto* qt_recorder = dynamic_cast<linux_backend::QtAudioRecorder*>(recorder.get());
  recorder->stop();
  if (qt_recorder != nullptr) {
    if (auto delay = qt_recorder->first_sample_delay()) {
      std::fprintf(stderr, "first sample after %.1f ms; %llu samples recorded\n",
                   delay->count() / 1000.0,
                   static_cast<unsigned long long>(qt_recorder->samples_written()));
    } else {
      std::fputs("no audio arrived from the microphone\n", stderr);
    }
  }
  return 0;
}

int keys(const Args& args) {
  std::optional<Trigger> trigger;
  if (args.size() == 2 && args[0] == "--trigger") {
    trigger = parse_trigger(args[1]);
    if (!trigger) {
      std::fputs("mirvo keys: --trigger takes fn or KEYCODE:MODIFIERS (e.g. 49:0x40000)\n", stderr);
      return 2;
    }
  } else if (!args.empty()) {
    std::fputs("usage: mirvo keys [--trigger fn | --trigger KEYCODE:MODIFIERS]\n", stderr);
    return 2;
  } else {
    // The defaults remain in force when the path or the file cannot be had.
    AppConfig config = AppConfig::defaults();
    if (auto path = config_path()) {
      if (auto loaded = AppConfig::load(*path)) config = *loaded;
    }
    trigger = config.trigger;
  }

  auto channel = make_channel();
  auto runtime = std::make_shared<SharedInputRuntime>(*trigger, channel.sender);
  auto taps = linux_backend::make_input_taps();
  auto tap = taps->install_keyboard_tap(runtime);
  if (!tap) std::fprintf(stderr, "failed to install input tap: %s\n", tap.error().c_str());
  auto hid = taps->install_fn_monitor(runtime);
  if (!hid) std::fprintf(stderr, "Fn HID tap unavailable: %s\n", hid.error().c_str());
  // One working tap is enough; the command gives up only when both failed.
  if (!tap && !hid) return 1;

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // The runtime holds a sender; drop ours so only the taps keep the channel open.
  channel.sender = CommandSender();
  // The wait is bounded so that a signal is noticed within about 100 ms even when no command
  // arrives.
  while (!g_interrupted) {
    if (auto command = channel.receiver.recv_for(std::chrono::milliseconds(100))) {
      std::printf("%s\n", std::string(command_name(*command)).c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace mirvo::cli

#else

namespace mirvo::cli {

// Without desktop support these definitions still satisfy the command table in main.cpp; status 2
// matches a usage error.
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

#endif
