// The transcription worker thread.
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "cloud/transcription.h"

namespace mirvo::cloud {

namespace {

constexpr const char* kThreadName = "mirvo-transcription";

// Linux keeps at most 15 bytes of a thread name; it then shows "mirvo-transcrip".
void name_this_thread(const char* name) {
  if (pthread_setname_np(pthread_self(), name) == ERANGE) {
    const std::string shortened = std::string(name).substr(0, 15);
    pthread_setname_np(pthread_self(), shortened.c_str());
  }
}

struct WorkerJob {
  CommandSender sender;
  AuthConfig session;
  std::filesystem::path recording;
  TranscriptionOptions options;
};

void delete_recording(const std::filesystem::path& recording) {
  std::error_code ignored;
  std::filesystem::remove(recording, ignored);
}

TranscriptionResult<void> run_guarded(const CommandSender& sender, const AuthConfig& session,
                                      const std::filesystem::path& recording,
                                      const TranscriptionOptions& options) {
  // Nothing may escape the worker; an unexpected exception is reported like any failure.
  try {
    return run_transcription(sender, session, recording, options);
  } catch (const std::exception& e) {
    return failed(TranscriptionError::message(e.what()));
  } catch (...) {
    return failed(TranscriptionError::message("transcription worker failed"));
  }
}

void* worker_main(void* raw) {
  std::unique_ptr<WorkerJob> job(static_cast<WorkerJob*>(raw));
  transcription_worker(std::move(job->sender), std::move(job->session), std::move(job->recording),
                       job->options);
  return nullptr;
}

struct ThreadAttr {
  pthread_attr_t attr;
  ThreadAttr() {
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  }
  ~ThreadAttr() { pthread_attr_destroy(&attr); }
};

}  // namespace

void transcription_worker(CommandSender sender, AuthConfig session, std::filesystem::path recording,
                          TranscriptionOptions options) {
  name_this_thread(kThreadName);
  auto outcome = run_guarded(sender, session, recording, options);
  delete_recording(recording);
  if (!outcome) {
    if (outcome.error().kind() == TranscriptionError::Kind::NoSpeech) {
      sender.try_send(cmd::NoSpeechDetected{});
    } else {
      sender.try_send(cmd::TranscriptionFailed{outcome.error().user_message()});
    }
  }
}  // the sender goes here: a receiver sees the channel close once the worker is done

void spawn_transcription(CommandSender sender, AuthConfig session, std::filesystem::path recording,
                         TranscriptionOptions options) {
  auto job = std::make_unique<WorkerJob>(
      WorkerJob{std::move(sender), std::move(session), std::move(recording), options});
  ThreadAttr attr;
  pthread_t thread{};
  const int rc = pthread_create(&thread, &attr.attr, &worker_main, job.get());
  if (rc != 0) {
    // The recording was handed over to us; without a worker no one else would delete it.
    delete_recording(job->recording);
    job->sender.try_send(cmd::TranscriptionFailed{"Não foi possível iniciar a transcrição: " +
                                                  std::generic_category().message(rc)});
    return;
  }
  (void)job.release();  // the thread owns it now
}

}  // namespace mirvo::cloud
