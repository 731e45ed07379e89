#pragma once
// The event stream of the transcription endpoint: "transcription", "delta", "done", "error".
#include <functional>
#include <string>
#include <string_view>

#include "cloud/http_client.h"
#include "cloud/transcription_error.h"
#include "core/channel.h"
#include "core/result.h"

namespace mirvo::cloud {

// The fields of one block: its event name ("message" without an event line) and its data
// lines joined with line feeds.
struct SseFields {
  std::string event;
  std::string data;
};
SseFields parse_sse_fields(std::string_view block);

// Reads a 2xx event stream as it arrives and hands each block (raw lines with their
// terminators) to `on_block`, which says whether the stream is complete. A stream that ends
// before that fails with "stream ended before done event".
TranscriptionResult<void> read_sse_blocks(
    HttpResponse response,
    const std::function<TranscriptionResult<bool>(std::string_view)>& on_block);

// What one block of the stream means.
struct SseEvent {
  enum class Kind {
    Nothing,
    TranscriptionSignal,
    TextPiece,  // `text` is the piece, never empty
    Done,
    ServerError,  // `text` is the server's message, or "Erro ao transcrever"
  };
  Kind kind = Kind::Nothing;
  std::string text;
  bool operator==(const SseEvent&) const = default;
};

// The meaning of one block (raw lines with their terminators). A payload that does not
// parse is an error carrying the parser's text.
Result<SseEvent> parse_sse_block(std::string_view block);

// Sends the block's command. True once "done" has been handled.
TranscriptionResult<bool> handle_sse_block(const CommandSender& sender, std::string_view block);

// Reads a 2xx event stream as it arrives, one block at a time, until "done", an "error"
// event, or the end of the stream. Nothing after "done" is read.
TranscriptionResult<void> read_sse_response(const CommandSender& sender, HttpResponse response);

}  // namespace mirvo::cloud
