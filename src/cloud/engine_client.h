#pragma once
// The client of an OpenAI-compatible transcription endpoint ("{base_url}/audio/transcriptions"),
// the user's own engine beside the Mirvo platform.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "cloud/http_client.h"
#include "cloud/transcription_error.h"
#include "core/config.h"
#include "core/result.h"

namespace mirvo::cloud {

// Transcribes one prepared 16 kHz mono WAV file on the calling thread (blocking). Each piece
// of a streamed answer goes to `on_delta` as it arrives; the whole text is returned. Failures
// carry the text shown to the user.
Result<std::string> transcribe_with_engine(const EngineConfig& engine,
                                           const std::filesystem::path& wav16k,
                                           const std::function<void(std::string_view)>& on_delta);

// "{base_url}/audio/transcriptions", without doubling a slash at the end of the base URL.
std::string engine_transcriptions_url(const EngineConfig& engine);

// One upload on `client`: the file, then the engine's fields; `stream` asks for an event
// stream (the server may still answer with JSON). Streamed pieces go to `on_delta` (may be
// empty) as they arrive; the whole text is returned. No error text ever holds the key.
TranscriptionResult<std::string> engine_transcribe_file(
    HttpClient& client, const EngineConfig& engine, const std::filesystem::path& wav, bool stream,
    const std::function<void(std::string_view)>& on_delta);

}  // namespace mirvo::cloud
