// Control endpoints for tests and demos; they are not part of the platform the app sees
// and are left out of the request log.
#include "routes.h"

namespace mirvo::platform_server {

namespace {

using nlohmann::json;

// Parses the body and applies `change`, which returns an error text or none.
template <typename Change>
void apply(const httplib::Request& request, httplib::Response& response, Change change) {
  const auto body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return answer_json(response, 400, {{"error", "invalid JSON"}});
  // The change functions validate before they store, so a 400 here means the state is as it was. A
  // body that is valid JSON but not an object is refused by them.
  if (auto error = change(body)) return answer_json(response, 400, {{"error", *error}});
  response.status = 204;
}

}  // namespace

// Returns nothing, which lets handlers leave with `return answer_json(...)`. Also used by the
// other route groups.
void answer_json(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

// The handlers keep a reference to `state`, so it must outlive the server.
void install_control_routes(httplib::Server& server, PlatformState& state) {
  server.Get("/control/requests", [&state](const httplib::Request&, httplib::Response& response) {
    answer_json(response, 200, state.log());
  });
  server.Delete("/control/requests",
                [&state](const httplib::Request&, httplib::Response& response) {
                  // A request still being handled adds its entry when it ends, so it can show up
                  // after the clear.
                  state.clear_log();
                  response.status = 204;
                });

  server.Get("/control/transcripts",
             [&state](const httplib::Request&, httplib::Response& response) {
               answer_json(response, 200, state.describe_transcripts());
             });
  server.Post("/control/transcripts", [&state](const httplib::Request& request,
                                               httplib::Response& response) {
    // {"texts": ["a", "b"]} queues two answers and leaves the fixed transcript alone.
    apply(request, response, [&state](const json& body) { return state.change_transcripts(body); });
  });

  server.Post("/control/release", [&state](const httplib::Request&, httplib::Response& response) {
    // Affects streams planned so far; one planned afterwards takes the new count as its ticket and
    // holds again.
    state.release_streams();
    response.status = 204;
  });

  server.Get("/control/faults", [&state](const httplib::Request&, httplib::Response& response) {
    answer_json(response, 200, state.describe_faults());
  });
  server.Post(
      "/control/faults", [&state](const httplib::Request& request, httplib::Response& response) {
        // {"fail_next": {"status": 503, "count": 2}} arms two 503 answers for transcribe, the
        // default endpoint, and keeps the other faults.
        apply(request, response, [&state](const json& body) { return state.change_faults(body); });
      });
  server.Delete("/control/faults", [&state](const httplib::Request&, httplib::Response& response) {
    // Returns to the faults given at start, which need not be none.
    state.reset_faults();
    response.status = 204;
  });
}

}  // namespace mirvo::platform_server
