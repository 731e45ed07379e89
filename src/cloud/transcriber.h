/*
 * Puts the free function that starts a worker behind the Transcriber interface, giving each run
 * its own copy of the stored options.
 */
#pragma once
// The application's transcription back end: one libcurl worker per finished recording.
#include "cloud/transcription.h"
#include "core/platform.h"

namespace mirvo::cloud {

class CurlTranscriber final : public Transcriber {
 public:
  CurlTranscriber() = default;
  explicit CurlTranscriber(TranscriptionOptions options) : options_(options) {}

  std::unique_ptr<WorkerHandle> spawn_transcription(CommandSender sender,
                                                    TranscriptionTarget target,
                                                    std::filesystem::path recording) override {
    TranscriptionOptions options = options_;
    // The token goes into the copy and not into options_, so cancelling one run cannot stop a
    // later one.
    options.cancel = std::make_shared<CancelToken>();  // one per run
    return cloud::spawn_transcription(std::move(sender), std::move(target), std::move(recording),
                                      std::move(options));
  }

 private:
  TranscriptionOptions options_;
};

}  // namespace mirvo::cloud
