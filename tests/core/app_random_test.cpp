// Random sequences of key commands, timer advances and transcription reports (seeded,
// so every run is the same) must never leave the application in an impossible state, nor
// lose, repeat or misplace a word: every piece of the run in charge is typed or, once
// typing failed in that run, kept on the clipboard in order; pieces of superseded runs
// go nowhere.
#include <random>
#include <sstream>

#include "app_harness.h"

namespace mirvo {
namespace {

using testing::AppHarness;
using testing::milliseconds;

// One transcription worker as the real one behaves: reports in protocol order, one
// terminal report, nothing after it.
struct Run {
  CommandSender sender;
  bool sent_text = false;
  bool done = false;
};

class RandomSession {
 public:
  RandomSession(std::uint32_t seed, bool typing_may_fail)
      : rng_(seed), typing_may_fail_(typing_may_fail) {
    h_.launch(testing::ready_config());
  }

  // Runs `steps` random actions, checking the invariants after each. False on a violation.
  bool play(int steps) {
    for (int i = 0; i < steps; ++i) {
      act();
      adopt_new_runs();
      if (!check()) return false;
    }
    return true;
  }

  std::string trace() const { return trace_.str(); }
  const std::string& violation() const { return violation_; }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void send(AppCommand c) {
    trace_ << command_name(c) << ' ';
    h_.send(std::move(c));
  }

  void act() {
    const int roll = pick(100);
    if (roll < 14) {
      send(cmd::TriggerPressed{});
    } else if (roll < 26) {
      send(cmd::TriggerReleased{});
    } else if (roll < 30) {
      send(cmd::LockRecording{});
    } else if (roll < 36) {
      send(cmd::FinishRecording{});
    } else if (roll < 40) {
      send(cmd::CancelRecording{});
    } else if (roll < 42) {
      send(cmd::TestRecording{});
    } else if (roll < 44) {
      // A release stop from some earlier arming, possibly current.
      const auto g = h_.app->generation() - static_cast<std::uint64_t>(pick(2));
      send(cmd::ReleaseStopElapsed{g});
    } else if (roll < 60) {
      const auto by = milliseconds(pick(4) == 0 ? pick(3500) : pick(700));
      trace_ << "wait" << by.count() << ' ';
      h_.wait(by);
    } else if (roll < 90) {
      report();
    } else if (roll < 92) {
      send(cmd::Logout{});
    } else if (roll < 95) {
      send(cmd::LoginSucceeded{testing::full_session()});
    } else if (roll < 97) {
      if (typing_may_fail_) {
        if (h_.fp.text.error) {
          h_.fp.text.error.reset();
        } else {
          h_.fp.text.error = "typing failed";
        }
        trace_ << (h_.fp.text.error ? "typing-breaks " : "typing-works ");
      }
    } else {
      if (h_.fp.microphone.start_error) {
        h_.fp.microphone.start_error.reset();
      } else {
        h_.fp.microphone.start_error = "device busy";
      }
      trace_ << (h_.fp.microphone.start_error ? "mic-breaks " : "mic-works ");
    }
  }

  void report() {
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      if (!runs_[i].done) live.push_back(i);
    }
    if (live.empty()) return;
    const std::size_t index = live[static_cast<std::size_t>(pick(static_cast<int>(live.size())))];
    Run& run = runs_[index];
    const int roll = pick(10);
    if (roll == 0) {
      send_from(run, cmd::SessionRefreshed{testing::full_session()});
    } else if (roll < 3) {
      send_from(run, cmd::Transcribing{});
    } else if (roll < 7) {
      const std::string piece = "p" + std::to_string(pieces_++) + " ";
      expect_piece(index, piece);
      run.sent_text = true;
      send_from(run, cmd::TranscriptReady{piece});
    } else {
      run.done = true;
      const int end = pick(3);
      if (end == 0) {
        send_from(run, cmd::TranscriptionFinished{});
      } else if (end == 1 && !run.sent_text) {
        send_from(run, cmd::NoSpeechDetected{});
      } else {
        send_from(run, cmd::TranscriptionFailed{pick(2) ? "Plano necessário" : "Falha"});
      }
    }
  }

  void send_from(const Run& run, AppCommand c) {
    trace_ << "run" << run.sender.run() << ':' << command_name(c) << ' ';
    run.sender.try_send(std::move(c));
    h_.fp.executor.run_posted();
  }

  // Where a piece must end up. Only the newest run is in charge, and only until a logout
  // or quit cancelled it. Its pieces are typed while it transcribes; once typing failed
  // in it, the failed piece and every later one go to the clipboard, appended in order.
  void expect_piece(std::size_t run_index, const std::string& piece) {
    const RecorderApp& app = *h_.app;
    const bool in_charge =
        run_index + 1 == runs_.size() && app.current_run() == runs_[run_index].sender.run();
    if (!in_charge) return;
    if (app.transcribing() && !h_.fp.text.error) {
      expected_typed_ += piece;
    } else if (app.transcribing() || clipboard_run_ == run_index + 1) {
      if (clipboard_run_ != run_index + 1) expected_clipboard_.clear();
      clipboard_run_ = run_index + 1;
      expected_clipboard_ += piece;
    }
  }

  void adopt_new_runs() {
    while (runs_.size() < h_.fp.transcriber.spawned.size()) {
      runs_.push_back(Run{h_.fp.transcriber.spawned[runs_.size()].sender});
    }
  }

  bool fail(const std::string& what) {
    violation_ = what + " (status \"" + h_.status() + "\")";
    return false;
  }

  bool check() {
    const RecorderApp& app = *h_.app;
    const bool recording = app.active_recording().has_value();
    const std::string status = h_.status();
    const auto running_recorders =
        static_cast<int>(h_.fp.microphone.paths.size()) - h_.fp.microphone.stops;
    if (running_recorders != (recording ? 1 : 0))
      return fail("recorders running: " + std::to_string(running_recorders));
    if (h_.fp.overlays.log.alive != (app.overlay() ? 1 : 0))
      return fail("overlay windows and handle disagree");
    if (h_.fp.overlays.log.alive > 1) return fail("two overlays");
    if (recording && !app.overlay()) return fail("a recording without an overlay");
    if (recording && h_.overlay_state() != OverlayState::Recording)
      return fail("recording overlay not in Recording");
    if (recording && app.overlay_hide_pending())
      return fail("the recording's overlay is about to close");
    if (recording && app.transcribing()) return fail("recording while transcribing");
    if (app.transcribing() && !app.overlay()) return fail("transcribing without an overlay");
    if (app.transcribing() && app.overlay_hide_pending())
      return fail("transcribing overlay about to close");
    if (app.overlay_hide_pending() && !app.overlay()) return fail("a hide without an overlay");
    if (app.locked() && !recording) return fail("locked without a recording");
    if (app.release_stop_pending() && !recording)
      return fail("release stop pending without a recording");
    if ((status == "Gravando..." || status == "Gravando (Fn travado)") && !recording)
      return fail("recording status without a recorder");
    if (status == "Gravando (Fn travado)" && !app.locked())
      return fail("locked status, not locked");
    if ((status == "Transcrevendo..." || status == "Escrevendo...") && !app.transcribing())
      return fail("transcription status without a transcription");
    if (h_.fp.text.typed != expected_typed_) {
      return fail("typed \"" + h_.fp.text.typed + "\", expected \"" + expected_typed_ + "\"");
    }
    if (h_.fp.clipboard.text != expected_clipboard_) {
      return fail("clipboard \"" + h_.fp.clipboard.text + "\", expected \"" + expected_clipboard_ +
                  "\"");
    }
    for (std::size_t i = 0; i + 1 < runs_.size(); ++i) {
      if (!h_.fp.transcriber.spawned[i].worker->cancelled)
        return fail("a superseded run still runs");
    }
    return true;
  }

  AppHarness h_;
  std::mt19937 rng_;
  bool typing_may_fail_;
  std::vector<Run> runs_;
  int pieces_ = 0;
  std::string expected_typed_;
  std::string expected_clipboard_;
  std::size_t clipboard_run_ = 0;  // 1-based run whose untyped text the clipboard holds
  std::ostringstream trace_;
  std::string violation_;
};

TEST(RandomDictation, NeverReachesAnImpossibleState) {
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    RandomSession session(seed, /*typing_may_fail=*/seed % 2 == 0);
    if (!session.play(250)) {
      ADD_FAILURE() << "seed " << seed << ": " << session.violation()
                    << "\nafter: " << session.trace();
      return;
    }
  }
}

}  // namespace
}  // namespace mirvo
