#pragma once
// Command-line flags of mirvo-platform.
#include <string>
#include <vector>

#include "core/result.h"
#include "server_settings.h"

namespace mirvo::platform_server {

// Error text is meant for standard error, followed by the usage.
Result<ServerSettings> parse_options(const std::vector<std::string>& args);
const char* usage_text();

// Shared with the control endpoint, which takes the same words.
Result<Endpoint> parse_endpoint(const std::string& name);
Result<StreamFaultMode> parse_stream_fault_mode(const std::string& name);
// A JSON array of strings.
Result<std::deque<std::string>> parse_transcript_list(const std::string& json_text);

}  // namespace mirvo::platform_server
