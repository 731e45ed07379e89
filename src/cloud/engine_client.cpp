/*
 * Uploads one WAV file to the configured engine as a multipart form and turns the answer, a JSON
 * object or an event stream, into the transcribed text. engine_transcribe_file builds the request,
 * and the status and media type of the answer then choose between status_error, read_json_answer
 * and StreamedAnswer. Failures from the request onward pass through one exit where the API key is
 * masked. transcribe_with_engine wraps this with a client of its own and reduces the error to its
 * user text.
 */
#include "cloud/engine_client.h"

#include <cctype>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/http/http_status.h"
#include "cloud/sse.h"
#include "cloud/text.h"
#include "cloud/transcription.h"

namespace mirvo::cloud {

namespace {

using nlohmann::json;

constexpr const char* kKeyRefused = "Chave de API recusada pelo servidor de transcrição.";
constexpr const char* kTooLarge = "Áudio grande demais para o servidor de transcrição.";
constexpr const char* kRateLimited =
    "Limite de uso do servidor de transcrição atingido. Tente novamente em instantes.";

// The media type alone, lower case: "text/event-stream; charset=utf-8" -> "text/event-stream".
std::string media_type(std::string_view content_type) {
  // Without a ';' find gives npos and substr keeps the whole value.
  std::string type(trim(content_type.substr(0, content_type.find(';'))));
  // std::tolower is undefined for negative values, so bytes above 127 pass through unsigned char
  // first.
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type;
}

// Servers sometimes echo what they were sent; the key never leaves in an error text.
std::string without_key(std::string text, const std::string& key) {
  // An empty key would match at every position and the loop would never end.
  if (key.empty()) return text;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    text.replace(at, key.size(), "***");
    // Resumes after the mask, so inserted text is not searched again: with key "abc", "bad abc!"
    // matches at 4, becomes "bad ***!", and the search goes on at 7.
    at += 3;
  }
  return text;
}

// The provider's {"error": {"message": ...}} (or {"error": "..."}), when the body has one.
std::optional<std::string> provider_message(std::string_view body) {
  // With exceptions off, malformed input gives a discarded value, which is_object() rejects, so an
  // HTML error page simply counts as having no message.
  const json doc = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  auto error = doc.find("error");
  if (error == doc.end()) return std::nullopt;
  if (error->is_string()) return error->get<std::string>();
  if (error->is_object()) {
    auto message = error->find("message");
    if (message != error->end() && message->is_string()) return message->get<std::string>();
  }
  return std::nullopt;
}

// The four statuses with fixed texts are answered without reading the body. For the others the
// provider's own message is preferred, and an unreadable body, a missing message or a blank one
// falls back to the status, as in "transcription failed with status 500 Internal Server Error".
TranscriptionError status_error(long status, HttpResponse& response) {
  switch (status) {
    case 401:
    case 403: return TranscriptionError::message(kKeyRefused);
    case 413: return TranscriptionError::message(kTooLarge);
    case 429: return TranscriptionError::message(kRateLimited);
    default: break;
  }
  if (auto body = response.read_to_string()) {
    if (auto message = provider_message(*body); message && !is_blank(*message)) {
      return TranscriptionError::message(std::move(*message));
    }
  }
  return TranscriptionError::message("transcription failed with status " +
                                     http::status_text(status));
}

// Reached only for a 2xx status. A string "text", even an empty one, wins over an "error" beside
// it.
TranscriptionResult<std::string> read_json_answer(HttpResponse& response) {
  auto body = response.read_to_string();
  if (!body) return failed(TranscriptionError::message(body.error()));
  const json doc = json::parse(body->begin(), body->end(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) {
    return failed(TranscriptionError::message("error decoding response body: invalid JSON"));
  }
  auto text = doc.find("text");
  if (text == doc.end() || !text->is_string()) {
    // Some servers report a failure under a success status, so the provider's message is tried
    // before the generic complaint.
    if (auto message = provider_message(*body))
      return failed(TranscriptionError::message(*message));
    return failed(
        TranscriptionError::message("error decoding response body: missing field `text`"));
  }
  return text->get<std::string>();
}

// One event of a streamed answer: "transcript.text.delta" carries a piece, ".done" the whole
// text; "[DONE]" ends the stream. Other event types mean nothing here.
class StreamedAnswer {
 public:
  // Keeps a reference to `on_delta`, which must outlive this object.
  explicit StreamedAnswer(const std::function<void(std::string_view)>& on_delta)
      : on_delta_(on_delta) {}

  // Returns true when the answer is complete, false to go on with the next block, or an error that
  // ends the transcription.
  TranscriptionResult<bool> handle(std::string_view block) {
    const SseFields fields = parse_sse_fields(block);
    const std::string_view data = trim(fields.data);
    if (data.empty()) return false;
    // This marker is not JSON, so it has to be caught before the parse below.
    if (data == "[DONE]") return true;
    const json doc = json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) {
      return failed(TranscriptionError::message("error decoding stream event: invalid JSON"));
    }
    // An error object can arrive mid-stream under a 200 status; it fails the run even if pieces
    // were already delivered.
    if (auto message = provider_message(fields.data)) {
      return failed(TranscriptionError::message(*message));
    }
    const auto type = doc.find("type");
    if (type == doc.end() || !type->is_string()) return false;
    const auto& name = type->get_ref<const std::string&>();
    if (name == "transcript.text.delta") {
      auto delta = doc.find("delta");
      // A missing or null delta carries no text and is skipped, while a value of another type is
      // an error.
      if (delta == doc.end() || delta->is_null()) return false;
      if (!delta->is_string()) {
        return failed(TranscriptionError::message(
            "error decoding stream event: invalid type for `delta`, expected a string"));
      }
      const auto& piece = delta->get_ref<const std::string&>();
      if (!piece.empty()) {
        text_ += piece;
        if (on_delta_) on_delta_(piece);
      }
      return false;
    }
    if (name == "transcript.text.done") {
      // The whole text stands when no piece came before it.
      auto done = doc.find("text");
      // After pieces "Ol" and "á", a final "Olá" is ignored, so the caller does not get the text
      // twice. With no pieces before it, the final text is stored and delivered as a single piece.
      if (text_.empty() && done != doc.end() && done->is_string()) {
        text_ = done->get<std::string>();
        if (on_delta_ && !text_.empty()) on_delta_(text_);
      }
      return true;
    }
    return false;
  }

  // Moves the text out, so it is meant to be called once, after the last block.
  std::string take_text() { return std::move(text_); }

 private:
  const std::function<void(std::string_view)>& on_delta_;
  std::string text_;
};

}  // namespace

// Strips every trailing slash: "host/v1//" gives "host/v1/audio/transcriptions".
std::string engine_transcriptions_url(const EngineConfig& engine) {
  std::string url = engine.base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/audio/transcriptions";
}

TranscriptionResult<std::string> engine_transcribe_file(
    HttpClient& client, const EngineConfig& engine, const std::filesystem::path& wav, bool stream,
    const std::function<void(std::string_view)>& on_delta) {
  auto bytes = read_upload_file(wav);
  if (!bytes) return failed(std::move(bytes).error());
  std::vector<FormPart> parts;
  parts.push_back(FormFile{"file", "audio.wav", "audio/wav", std::move(*bytes)});
  parts.push_back(FormText{"model", engine.model});
  // Language and prompt are left out when empty, so the server applies its own defaults instead of
  // receiving blank fields.
  if (!engine.language.empty()) parts.push_back(FormText{"language", engine.language});
  if (!engine.prompt.empty()) parts.push_back(FormText{"prompt", engine.prompt});
  parts.push_back(FormText{"response_format", "json"});
  if (stream) parts.push_back(FormText{"stream", "true"});

  HttpRequest request;
  request.url = engine_transcriptions_url(engine);
  // An engine without a key gets no Authorization header at all.
  if (!engine.api_key.empty()) {
    request.headers.emplace_back("Authorization", "Bearer " + engine.api_key);
  }
  request.body = MultipartBody{std::move(parts)};

  // Run on the spot, so that each early return lands in `outcome` and passes the masking below.
  auto outcome = [&]() -> TranscriptionResult<std::string> {
    auto response = client.post(std::move(request));
    if (!response) return failed(TranscriptionError::message(response.error()));
    const long status = response->status();
    if (status < 200 || status > 299) return failed(status_error(status, *response));
    // The answer's own type decides, not `stream`, since a server may ignore the request for a
    // stream.
    if (media_type(response->content_type()) != "text/event-stream") {
      return read_json_answer(*response);
    }
    StreamedAnswer answer(on_delta);
    auto read = read_sse_blocks(std::move(*response),
                                [&answer](std::string_view block) { return answer.handle(block); });
    if (!read) return failed(std::move(read).error());
    return answer.take_text();
  }();
  // Rebuilds the error as a plain message from its user text, with the key replaced.
  if (!outcome && !engine.api_key.empty()) {
    return failed(
        TranscriptionError::message(without_key(outcome.error().user_message(), engine.api_key)));
  }
  return outcome;
}

Result<std::string> transcribe_with_engine(const EngineConfig& engine,
                                           const std::filesystem::path& wav16k,
                                           const std::function<void(std::string_view)>& on_delta) {
  // Default limits and no cancel token: a stalled call ends by the connect, head or body limit,
  // not by cancellation.
  auto client = HttpClient::create();
  if (!client) return fail(client.error());
  auto text = engine_transcribe_file(*client, engine, wav16k, engine.stream, on_delta);
  if (!text) return fail(text.error().user_message());
  return std::move(*text);
}

}  // namespace mirvo::cloud
