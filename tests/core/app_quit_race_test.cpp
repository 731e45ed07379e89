// Quitting while a real worker thread sends commands as fast as it can: the application
// stops and joins the worker before it goes, and no wake-up of the channel reaches the
// executor once the application is gone. Run under AddressSanitizer and ThreadSanitizer.
#include <atomic>

#include "app_harness.h"
#include "core/worker_thread.h"

namespace mirvo {
namespace {

struct FloodLog {
  std::atomic<long> sent{0};
  std::atomic<int> running{0};
};

// A transcription worker that floods its run's sender until it is cancelled.
class FloodingTranscriber final : public Transcriber {
 public:
  explicit FloodingTranscriber(FloodLog* log) : log_(log) {}
  std::unique_ptr<WorkerHandle> spawn_transcription(CommandSender sender, TranscriptionTarget,
                                                    std::filesystem::path recording) override {
    std::error_code ignored;
    std::filesystem::remove(recording, ignored);
    auto token = std::make_shared<CancelToken>();
    ++log_->running;
    auto started = start_worker_thread("mirvo-flood", token, [sender, token, log = log_] {
      while (!token->cancelled()) {
        sender.try_send(cmd::Transcribing{});
        ++log->sent;
      }
      --log->running;
    });
    if (!started) {
      --log_->running;
      ADD_FAILURE() << started.error();
      return nullptr;
    }
    return std::move(*started);
  }

 private:
  FloodLog* log_;
};

TEST(QuitRace, QuittingWhileAWorkerFloodsTheChannelJoinsItFirst) {
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    FloodLog log;
    {
      testing::AppHarness h;
      FloodingTranscriber flood(&log);
      auto& f = h.fp;
      Platform platform{f.status,   f.microphone, f.permissions,  f.taps,
                        f.overlays, f.onboarding, f.login_dialog, f.login_flow,
                        flood,      f.text,       f.clipboard,    f.updater,
                        f.desktop,  f.executor,   f.clock,        f.engine_settings};
      h.app = launch_application(platform, testing::ready_config(), h.config_path(), nullptr);
      h.fp.executor.run_posted();
      h.send(cmd::TriggerPressed{});
      // Straight to the handler: a drain would keep receiving the flood it starts.
      h.app->handle_command(cmd::FinishRecording{});
      ASSERT_EQ(log.running.load(), 1);
      // Let the worker get going, handling part of what it sends on the way (a full
      // drain would never end: the worker is faster than the application).
      const long target = 200 + round * 10;
      while (log.sent.load() < target) {
        h.app->handle_next_command();
      }
      // "Sair" from the menu, handled on the application thread while the flood goes on.
      h.app->handle_command(cmd::Quit{});
      EXPECT_EQ(h.fp.desktop.quits, 1);
      h.app.reset();
      EXPECT_EQ(log.running.load(), 0) << "a worker outlived the application";
    }  // the executor and the rest of the platform go here
    EXPECT_EQ(log.running.load(), 0);
  }
}

}  // namespace
}  // namespace mirvo
