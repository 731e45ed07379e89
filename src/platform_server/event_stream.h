#pragma once
// The event stream answering a single upload or an edit request.
#include <httplib.h>

#include <string>
#include <vector>

#include "platform_state.h"

namespace mirvo::platform_server {

// Words with their trailing whitespace; joined again they give `text` exactly.
std::vector<std::string> split_pieces(const std::string& text);

// Serves "transcription", one "delta" per piece and "done", with the plan's delay and fault.
void answer_with_stream(httplib::Response& response, PlatformState& state, StreamPlan plan);

// The OpenAI-compatible stream: a "transcript.text.delta" event per piece, then
// "transcript.text.done" and "[DONE]", with the plan's delay, hold and fault.
void answer_with_engine_stream(httplib::Response& response, PlatformState& state, StreamPlan plan);

}  // namespace mirvo::platform_server
