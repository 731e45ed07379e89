#pragma once
// The HTTP surface of mirvo-platform, one group of routes per file.
#include <httplib.h>

#include "platform_state.h"

namespace mirvo::platform_server {

// Login page, its button, and the app's poll endpoint.
void install_login_routes(httplib::Server& server, PlatformState& state);
// The authentication service's token refresh.
void install_auth_routes(httplib::Server& server, PlatformState& state);
// The transcription endpoint.
void install_transcribe_routes(httplib::Server& server, PlatformState& state);
// The OpenAI-compatible "/v1/audio/transcriptions" of a user's own engine.
void install_engine_routes(httplib::Server& server, PlatformState& state);
// /control/...: request log, transcripts, faults.
void install_control_routes(httplib::Server& server, PlatformState& state);

// A JSON answer with the given status.
void answer_json(httplib::Response& response, int status, const nlohmann::json& body);

}  // namespace mirvo::platform_server
