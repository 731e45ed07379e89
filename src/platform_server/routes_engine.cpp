// The OpenAI-compatible transcription route a user's own engine offers: bearer key check,
// the multipart form, a JSON answer or an event stream chosen by the form's "stream".
#include <vector>

#include "event_stream.h"
#include "request_log.h"
#include "routes.h"
#include "wav_info.h"

namespace mirvo::platform_server {

namespace {

using nlohmann::json;

// Nests message and type under "error", the shape clients of this API expect, unlike the flat
// errors of the other routes.
void answer_error(httplib::Response& response, int status, const std::string& message,
                  const char* type) {
  answer_json(response, status, {{"error", {{"message", message}, {"type", type}}}});
}

// The first part of that name wins. The pointer goes into `parts` and holds only while that vector
// is alive and unchanged.
const httplib::MultipartFormData* find_part(const std::vector<httplib::MultipartFormData>& parts,
                                            const std::string& name) {
  for (const auto& part : parts) {
    if (part.name == name) return &part;
  }
  return nullptr;
}

// The form's error, if any: a WAV "file", a "model", "response_format" json, "stream" a bool.
std::optional<std::string> check_form(const std::vector<httplib::MultipartFormData>& parts) {
  const auto* file = find_part(parts, "file");
  // A "file" sent as a plain text field has no file name and is refused here.
  if (!file || file->filename.empty()) return "file: a file part is required";
  if (!inspect_wav(file->content).is_16k_mono_16bit()) {
    return "file: expected a 16 kHz mono 16-bit WAV file";
  }
  const auto* model = find_part(parts, "model");
  if (!model || model->content.empty()) return "model: required";
  if (const auto* format = find_part(parts, "response_format");
      format && format->content != "json") {
    return "response_format: only json is offered here";
  }
  // Optional, but strict when present: "True" or "1" is an error and not a silent choice of JSON.
  if (const auto* stream = find_part(parts, "stream");
      stream && stream->content != "true" && stream->content != "false") {
    return "stream: expected true or false";
  }
  return std::nullopt;
}

void transcribe(PlatformState& state, const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader& reader) {
  LoggedExchange exchange(state, request, response);
  // Read before any answer, so the log shows the parts even when the request is then refused.
  const auto parts = read_form_parts(exchange, request, reader);

  if (auto forced = state.take_forced_failure(Endpoint::Engine)) {
    return answer_error(response, *forced, "falha simulada", "server_error");
  }
  // An empty key turns the check off. Otherwise the header must match exactly, including the
  // "Bearer " prefix.
  if (const std::string key = state.engine_key(); !key.empty()) {
    if (request.get_header_value("Authorization") != "Bearer " + key) {
      return answer_error(response, 401, "Incorrect API key provided.", "invalid_request_error");
    }
  }
  if (!request.is_multipart_form_data()) {
    return answer_error(response, 400, "expected multipart/form-data", "invalid_request_error");
  }
  if (auto error = check_form(parts)) {
    // The reason is also logged, so a test can see why a form was refused.
    exchange.entry()["error"] = *error;
    return answer_error(response, 400, *error, "invalid_request_error");
  }
  const auto* stream = find_part(parts, "stream");
  const bool streamed = stream && stream->content == "true";
  exchange.entry()["kind"] = streamed ? "engine_stream" : "engine_json";

  // Taken only after all checks, so a refused request leaves the scripted text for the next one.
  // Without a fallback, an empty queue gives the fixed transcript.
  const std::string text = state.next_transcript(std::nullopt);
  exchange.entry()["answer"] = text;
  // Planned for JSON answers too, so they also use up one of a limited fault's streams.
  StreamPlan plan = state.plan_stream(text);
  if (streamed) return answer_with_engine_stream(response, state, std::move(plan));
  // The one stream fault that alters a JSON answer. The text "hi" is sent as {"text": "hi with no
  // closing quote or brace, which a client cannot parse, under a status of 200.
  if (plan.fault.mode == StreamFaultMode::BadJson) {
    response.status = 200;
    response.set_content("{\"text\": \"" + text, "application/json");
    return;
  }
  answer_json(response, 200, {{"text", text}});
}

}  // namespace

void install_engine_routes(httplib::Server& server, PlatformState& state) {
  // Taking a ContentReader makes the library leave the body to the handler, so transcribe must
  // read it itself and cannot use request.body.
  server.Post("/v1/audio/transcriptions",
              [&state](const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader) {
                transcribe(state, request, response, reader);
              });
}

}  // namespace mirvo::platform_server
