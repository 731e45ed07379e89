#pragma once
// HTTP status texts as they appear in messages: "500 Internal Server Error".
#include <string>
#include <string_view>

namespace mirvo::http {

// The standard reason phrase from the IANA registry, or "" for an unregistered code.
std::string_view reason_phrase(long status);
// The code, a space and the reason phrase ("403 Forbidden"); just the code when unregistered.
std::string status_text(long status);

}  // namespace mirvo::http
