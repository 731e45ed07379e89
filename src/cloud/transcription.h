#pragma once
// The transcription client: prepares a recording, keeps the session fresh, uploads the audio
// and forwards the streamed transcript to the application as commands.
#include <filesystem>

#include "cloud/http_client.h"
#include "cloud/payloads.h"
#include "cloud/refresh.h"
#include "cloud/sse.h"
#include "cloud/transcription_error.h"
#include "core/channel.h"
#include "core/config.h"

namespace mirvo::cloud {

struct TranscriptionOptions {
  HttpLimits limits;  // the defaults are the product's; tests shorten them
};

// One run: prepare, refresh if due, report the session in use, upload, read the answer.
// Deletes the files preparation made, never the recording itself.
TranscriptionResult<void> run_transcription(const CommandSender& sender, AuthConfig session,
                                            const std::filesystem::path& recording,
                                            const TranscriptionOptions& options = {});

// The worker's whole life on the calling thread: names it "mirvo-transcription", runs the
// transcription, deletes the recording and reports NoSpeechDetected or TranscriptionFailed.
// Tools that must wait for the worker to end run it on a thread they join.
void transcription_worker(CommandSender sender, AuthConfig session, std::filesystem::path recording,
                          TranscriptionOptions options = {});

// Starts the worker thread "mirvo-transcription", which owns `recording` from now on: it runs
// the transcription, deletes the recording and reports the outcome. Returns at once.
void spawn_transcription(CommandSender sender, AuthConfig session, std::filesystem::path recording,
                         TranscriptionOptions options = {});

}  // namespace mirvo::cloud
