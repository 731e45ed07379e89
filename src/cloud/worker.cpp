// The transcription worker thread.
#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "cloud/transcription.h"
#include "core/log.h"
#include "core/worker_thread.h"

namespace mirvo::cloud {

namespace {

constexpr const char* kThreadName = "mirvo-transcription";

void delete_recording(const std::filesystem::path& recording) {
  std::error_code ignored;
  std::filesystem::remove(recording, ignored);
}

TranscriptionResult<void> run_guarded(const CommandSender& sender,
                                      const TranscriptionTarget& target,
                                      const std::filesystem::path& recording,
                                      const TranscriptionOptions& options) {
  // Nothing may escape the worker; an unexpected exception is reported like any failure.
  try {
    if (const auto* engine = std::get_if<EngineConfig>(&target)) {
      return run_engine_transcription(sender, *engine, recording, options);
    }
    return run_transcription(sender, std::get<AuthConfig>(target), recording, options);
  } catch (const std::exception& e) {
    return failed(TranscriptionError::message(e.what()));
  } catch (...) {
    return failed(TranscriptionError::message("transcription worker failed"));
  }
}

// When the recording was made: from its temporary name, else its file time, else now.
std::int64_t recording_time(const std::filesystem::path& recording) {
  if (auto from_name = recording_time_from_name(recording)) return *from_name;
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(recording, ec);
  if (!ec) {
    const auto system = std::chrono::file_clock::to_sys(written);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count();
  }
  return system_clock().unix_nanos();
}

void dispose_of_recording(const std::filesystem::path& recording, bool failed, bool cancelled,
                          const TranscriptionOptions& options) {
  if (!options.keep_failed_in) return delete_recording(recording);
  const FailedDictations store(*options.keep_failed_in);
  if (store.holds(recording)) {
    if (!failed && !cancelled) delete_recording(recording);  // the retry is done with it
    return;
  }
  if (!failed || cancelled) return delete_recording(recording);
  if (auto kept = store.keep(recording, recording_time(recording)); !kept) {
    // Left in the temporary folder rather than deleted: the words are still in it.
    log_line("failed to keep the recording of a failed dictation: " + kept.error());
  }
}

}  // namespace

void transcription_worker(CommandSender sender, TranscriptionTarget target,
                          std::filesystem::path recording, TranscriptionOptions options) {
  auto outcome = run_guarded(sender, target, recording, options);
  const bool cancelled = options.cancel && options.cancel->cancelled();
  const bool failed = !outcome && outcome.error().kind() != TranscriptionError::Kind::NoSpeech;
  dispose_of_recording(recording, failed, cancelled, options);
  // A cancelled run was given up by the application: nobody waits for its outcome.
  if (cancelled) return;
  if (!outcome) {
    if (outcome.error().kind() == TranscriptionError::Kind::NoSpeech) {
      sender.try_send(cmd::NoSpeechDetected{});
    } else {
      sender.try_send(cmd::TranscriptionFailed{outcome.error().user_message()});
    }
  }
}  // the sender goes here: a receiver sees the channel close once the worker is done

std::unique_ptr<WorkerHandle> spawn_transcription(CommandSender sender, TranscriptionTarget target,
                                                  std::filesystem::path recording,
                                                  TranscriptionOptions options) {
  if (!options.cancel) options.cancel = std::make_shared<CancelToken>();
  // The job is shared with the thread only so that it is still here when the thread
  // cannot be started.
  struct Job {
    CommandSender sender;
    TranscriptionTarget target;
    std::filesystem::path recording;
    TranscriptionOptions options;
  };
  auto job = std::make_shared<Job>(
      Job{std::move(sender), std::move(target), std::move(recording), options});
  auto started = start_worker_thread(kThreadName, options.cancel, [job]() mutable {
    transcription_worker(std::move(job->sender), std::move(job->target), std::move(job->recording),
                         std::move(job->options));
    job.reset();
  });
  if (!started) {
    // The recording was handed over to us; without a worker no one else would see to it.
    dispose_of_recording(job->recording, /*failed=*/true, /*cancelled=*/false, job->options);
    job->sender.try_send(
        cmd::TranscriptionFailed{"Não foi possível iniciar a transcrição: " + started.error()});
    return nullptr;
  }
  return std::move(*started);
}

}  // namespace mirvo::cloud
