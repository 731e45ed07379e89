// The transcription endpoint: bearer check, the three upload forms, scripted answers.
#include <vector>

#include "event_stream.h"
#include "request_log.h"
#include "routes.h"
#include "upload_form.h"

namespace mirvo::platform_server {

namespace {

using nlohmann::json;

// Checks run in a fixed order, and the first that fails gives the answer: forced failure, bearer
// token, multipart type, then the form's fields. An upload with a bad token and a bad form
// therefore gets 401, not 400.
void transcribe(PlatformState& state, const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader& reader) {
  LoggedExchange exchange(state, request, response);
  // Runs ahead of every check, so the parts are also read for requests that end in a forced
  // failure or a 401.
  const auto parts = read_form_parts(exchange, request, reader);

  if (auto forced = state.take_forced_failure(Endpoint::Transcribe)) {
    return answer_json(response, *forced, {{"error", "falha simulada"}});
  }
  const std::string authorization = request.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // rfind with position 0 matches only at the start, so this is a case-sensitive prefix test. A
  // missing header reads as empty and fails it, and substr runs only once the prefix is known to
  // be there.
  if (authorization.rfind(prefix, 0) != 0 ||
      state.check_access_token(authorization.substr(prefix.size())) != TokenCheck::Valid) {
    return answer_json(response, 401, {{"error", "invalid or expired token"}});
  }
  if (!request.is_multipart_form_data()) {
    return answer_json(response, 400, {{"error", "expected multipart/form-data"}});
  }
  auto form = validate_upload(parts);
  if (!form) {
    exchange.entry()["error"] = form.error();
    return answer_json(response, 400, {{"error", form.error()}});
  }
  exchange.entry()["kind"] = upload_kind_name(form->kind);

  // A chunk is answered with one JSON object, while the single upload and the edit pass get their
  // text as a stream planned by the state.
  switch (form->kind) {
    case UploadKind::Chunk: {
      const std::string text = state.next_transcript(std::nullopt);
      exchange.entry()["answer"] = text;
      return answer_json(response, 200, {{"text", text}});
    }
    case UploadKind::Single:
    case UploadKind::Edit: {
      // Without a script, the edit pass hands the merged text back unchanged.
      const std::string text = state.next_transcript(
          form->kind == UploadKind::Edit ? std::optional(form->transcription) : std::nullopt);
      exchange.entry()["answer"] = text;
      return answer_with_stream(response, state, state.plan_stream(text));
    }
  }
}

}  // namespace

// The overload with a ContentReader leaves reading the body to the handler. The captured state
// must outlive the server.
void install_transcribe_routes(httplib::Server& server, PlatformState& state) {
  server.Post("/api/transcribe",
              [&state](const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader) {
                transcribe(state, request, response, reader);
              });
}

}  // namespace mirvo::platform_server
