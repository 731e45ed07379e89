// The authentication service's refresh endpoint, as the app uses it.
#include "request_log.h"
#include "routes.h"

namespace mirvo::platform_server {

void install_auth_routes(httplib::Server& server, PlatformState& state) {
  server.Post(
      "/auth/v1/token", [&state](const httplib::Request& request, httplib::Response& response) {
        // Created first, so that each return below is logged with the status it answered.
        LoggedExchange exchange(state, request, response);
        exchange.entry()["body"] = request.body;
        // Comes before the checks, so even a malformed request uses up a forced failure.
        if (auto forced = state.take_forced_failure(Endpoint::Refresh)) {
          return answer_json(response, *forced, {{"error", "falha simulada"}});
        }
        if (request.get_param_value("grant_type") != "refresh_token") {
          return answer_json(response, 400, {{"error", "unsupported_grant_type"}});
        }
        if (request.get_header_value("apikey") != state.publishable_key()) {
          return answer_json(response, 401, {{"message", "Invalid API key"}});
        }
        // With exceptions off, bad JSON gives a discarded value to test for.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        // The order matters: the type and the key are checked before the const lookup, which must
        // not be used on a missing key.
        if (body.is_discarded() || !body.is_object() || !body.contains("refresh_token") ||
            !body["refresh_token"].is_string()) {
          return answer_json(response, 400,
                             {{"error", "invalid_request"},
                              {"error_description", "expected {\"refresh_token\": string}"}});
        }
        // Reached only by a well-formed request, so a rejected one does not spend its refresh
        // token.
        const RefreshAnswer answer = state.refresh(body["refresh_token"].get<std::string>());
        answer_json(response, answer.status, answer.body);
      });
}

}  // namespace mirvo::platform_server
