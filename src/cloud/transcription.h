#pragma once
// The transcription client: prepares a recording, keeps the session fresh, uploads the audio
// and forwards the streamed transcript to the application as commands.
#include <filesystem>

#include "cloud/http_client.h"
#include "cloud/payloads.h"
#include "cloud/refresh.h"
#include "cloud/sse.h"
#include "cloud/transcription_error.h"
#include "core/cancel.h"
#include "core/channel.h"
#include "core/config.h"
#include "core/failed_dictations.h"
#include "core/platform.h"

namespace mirvo::cloud {

struct TranscriptionOptions {
  HttpLimits limits;  // the defaults are the product's; tests shorten them
  // Set by the run's owner to stop it: every request in flight ends at once.
  std::shared_ptr<CancelToken> cancel{};
  // Where the worker keeps the recording when the run fails (none: it deletes it).
  std::optional<std::filesystem::path> keep_failed_in{};
};

// The whole of a prepared file or chunk; "reading <path>" when it cannot be read.
TranscriptionResult<std::string> read_upload_file(const std::filesystem::path& path);

// One run: prepare, refresh if due, report the session in use, upload, read the answer.
// Deletes the files preparation made, never the recording itself.
TranscriptionResult<void> run_transcription(const CommandSender& sender, AuthConfig session,
                                            const std::filesystem::path& recording,
                                            const TranscriptionOptions& options = {});

// The same run on the user's own engine: prepare, then send the file (or each chunk in order,
// merged at the seams) to its "/audio/transcriptions" route. Streamed pieces go out as
// TranscriptReady as they arrive.
TranscriptionResult<void> run_engine_transcription(const CommandSender& sender,
                                                   const EngineConfig& engine,
                                                   const std::filesystem::path& recording,
                                                   const TranscriptionOptions& options = {});

// The worker's whole life on the calling thread: runs the transcription, disposes of the
// recording and reports NoSpeechDetected or TranscriptionFailed. A run that fails (not for
// want of speech, not cancelled) moves the recording into `keep_failed_in` when that is
// set; every other outcome deletes it, except that a kept recording being retried stays
// unless the retry succeeds or finds no speech. A cancelled run reports nothing.
// Tools that must wait for the worker to end run it on a thread they join.
void transcription_worker(CommandSender sender, TranscriptionTarget target,
                          std::filesystem::path recording, TranscriptionOptions options = {});

// Starts the worker thread "mirvo-transcription", which owns `recording` from now on: it runs
// the transcription, deletes the recording and reports the outcome. Returns at once with the
// thread's handle (dropping it cancels the run and waits for it), or none when the thread
// cannot start; that is then reported as TranscriptionFailed.
[[nodiscard]] std::unique_ptr<WorkerHandle> spawn_transcription(CommandSender sender,
                                                                TranscriptionTarget target,
                                                                std::filesystem::path recording,
                                                                TranscriptionOptions options = {});

}  // namespace mirvo::cloud
