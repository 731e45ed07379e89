// The web platform's side of the browser login.
#include <string>

#include "request_log.h"
#include "routes.h"

namespace mirvo::platform_server {

namespace {

// The state reaches the page from the URL, so it is escaped for HTML and for the path.
std::string html_escape(const std::string& text) {
  // Works character by character on the input, so the ampersand of an entity just written is not
  // escaped again: a<b becomes a&lt;b. Both quote characters are covered too, which lets the
  // result stand inside an attribute value.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Keeps ASCII letters, digits and the four marks - . _ ~ and turns each other byte into a percent
// sign and two hex digits. It works on bytes, not characters, so a two-byte UTF-8 letter such as é
// becomes %C3%A9.
std::string path_escape(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte above 0x7F would be negative and the shift below would index
    // kHex out of range.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

// Puts title and body into the markup as they are, the title twice, so callers must escape
// whatever comes from a request before passing it in.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<title>" +
         title + "</title>\n</head>\n<body>\n<h1>" + title + "</h1>\n" + body +
         "</body>\n</html>\n";
}

void login_page(const httplib::Request& request, httplib::Response& response) {
  // The text captured by the route's parentheses. It is escaped twice below, each time from this
  // raw value: for HTML where it is shown, for the path where it goes into the form's action.
  const std::string state = request.matches[1];
  const std::string body =
      "<p>Plataforma local do Mirvo (ambiente de teste).</p>\n"
      "<p>Código de login: <code>" +
      html_escape(state) +
      "</code></p>\n"
      "<form method=\"post\" action=\"/desktop-code/" +
      path_escape(state) +
      "\">\n"
      "<button type=\"submit\">Entrar no Mirvo Recorder</button>\n"
      "</form>\n";
  response.set_content(page("Entrar no Mirvo Recorder", body), "text/html; charset=utf-8");
}

}  // namespace

// The handlers keep a reference to state, so it must outlive the server. The page from GET posts
// back to the same path, and that POST signs in the state which the poll route asks about.
void install_login_routes(httplib::Server& server, PlatformState& state) {
  server.Get(R"(/desktop-code/([^/]+))",
             [&state](const httplib::Request& request, httplib::Response& response) {
               LoggedExchange exchange(state, request, response);
               login_page(request, response);
             });

  server.Post(R"(/desktop-code/([^/]+))", [&state](const httplib::Request& request,
                                                   httplib::Response& response) {
    LoggedExchange exchange(state, request, response);
    state.sign_in(request.matches[1]);
    response.set_content(
        page("Login concluído", "<p>Pronto! Você já pode voltar ao Mirvo Recorder.</p>\n"),
        "text/html; charset=utf-8");
  });

  server.Get("/api/desktop-login/poll",
             [&state](const httplib::Request& request, httplib::Response& response) {
               LoggedExchange exchange(state, request, response);
               // Comes before the parameter check, so a forced failure also answers a poll that
               // has no state.
               if (auto forced = state.take_forced_failure(Endpoint::Poll)) {
                 return answer_json(response, *forced, {{"error", "falha simulada"}});
               }
               const std::string login_state = request.get_param_value("state");
               // An absent parameter reads as an empty string, so a missing and a blank state both
               // get 400.
               if (login_state.empty())
                 return answer_json(response, 400, {{"error", "missing state"}});
               if (auto payload = state.poll(login_state))
                 return answer_json(response, 200, *payload);
               // No payload for this state yet: 202 without a body tells the poller apart from the
               // 200 that carries the payload.
               response.status = 202;
             });
}

}  // namespace mirvo::platform_server
