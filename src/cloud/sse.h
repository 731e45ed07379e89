#pragma once
// The event stream of the transcription endpoint: "transcription", "delta", "done", "error".
#include <string>
#include <string_view>
#include <variant>

#include "cloud/http_client.h"
#include "cloud/transcription_error.h"
#include "core/channel.h"
#include "core/result.h"

namespace mirvo::cloud {

namespace sse {
struct Nothing {
  bool operator==(const Nothing&) const = default;
};
struct TranscriptionSignal {
  bool operator==(const TranscriptionSignal&) const = default;
};
struct TextPiece {
  std::string text;  // never empty
  bool operator==(const TextPiece&) const = default;
};
struct Done {
  bool operator==(const Done&) const = default;
};
struct ServerError {
  std::string message;  // the server's text, or "Erro ao transcrever"
  bool operator==(const ServerError&) const = default;
};
using Event = std::variant<Nothing, TranscriptionSignal, TextPiece, Done, ServerError>;
}  // namespace sse

// The meaning of one block (raw lines with their terminators). A payload that does not
// parse is an error carrying the parser's text.
Result<sse::Event> parse_sse_block(std::string_view block);

// Sends the block's command. True once "done" has been handled.
TranscriptionResult<bool> handle_sse_block(const CommandSender& sender, std::string_view block);

// Reads a 2xx event stream as it arrives, one block at a time, until "done", an "error"
// event, or the end of the stream. Nothing after "done" is read.
TranscriptionResult<void> read_sse_response(const CommandSender& sender, HttpResponse response);

}  // namespace mirvo::cloud
