/*
 * Streams a planned transcript as server-sent events, optionally slowed, held or broken at a
 * chosen piece. Both public functions share one routine and differ only in the StreamForm that
 * supplies the bytes. That routine merely registers a content provider; the provider splits the
 * text, sends opening, deltas and closing in order, and checks for a fault before each delta and
 * before the closing. Returning true after done() ends the body normally, while returning false
 * drops the connection.
 */
#include "event_stream.h"

#include <algorithm>
#include <memory>

namespace mirvo::platform_server {

namespace {

using nlohmann::json;

// dump() escapes newlines inside strings, so the payload stays on one data line and only the final
// blank line ends the event.
std::string event(const char* name, const json& data) {
  return std::string("event: ") + name + "\ndata: " + data.dump() + "\n\n";
}

std::string data_event(const json& data) { return "data: " + data.dump() + "\n\n"; }

// A test holds the stream after some pieces to see the client act on them first.
bool held_here(const StreamPlan& plan, std::size_t pieces_sent) {
  // A negative count means no hold; 0 holds before the first piece.
  return plan.hold_after_deltas >= 0 &&
         pieces_sent == static_cast<std::size_t>(plan.hold_after_deltas);
}

// Bytes of multi-byte UTF-8 characters never match, so a piece can't end inside one.
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

// Leading whitespace becomes a piece of its own: " a  b" gives " ", "a  " and "b". Each round
// takes at least one byte, so the loop ends.
std::vector<std::string> split_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_space(text[end])) ++end;
    while (end < text.size() && is_space(text[end])) ++end;
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

namespace {

// The bytes of one of the two stream forms the stand-in speaks; the timing, holds and
// faults around them are the same for both.
struct StreamForm {
  std::string (*opening)();  // before the first piece; may be empty
  std::string (*delta)(const std::string& piece);
  std::string (*error)(const std::string& text);
  // The event framing is complete but its JSON stops after a colon, so the failure shows up in the
  // client's JSON parsing.
  const char* bad_json;
  std::string (*closing)(const std::string& text);
};

const StreamForm kPlatformForm{
    [] {
      return event("transcription", {{"text", ""}});
    },
    [](const std::string& piece) {
      return event("delta", {{"text", piece}});
    },
    [](const std::string& text) {
      return event("error", {{"error", text}});
    },
    "event: delta\ndata: {\"text\": \n\n",
    [](const std::string& text) {
      return event("done", {{"text", text}});
    },
};

const StreamForm kEngineForm{
    [] { return std::string(); },
    [](const std::string& piece) {
      return data_event({{"type", "transcript.text.delta"}, {"delta", piece}});
    },
    [](const std::string& text) {
      return data_event(
          {{"type", "error"}, {"error", {{"message", text}, {"type", "server_error"}}}});
    },
    "data: {\"type\": \"transcript.text.delta\", \"delta\": \n\n",
    [](const std::string& text) {
      return data_event({{"type", "transcript.text.done"}, {"text", text}}) + "data: [DONE]\n\n";
    },
};

void answer_in_form(httplib::Response& response, PlatformState& state, StreamPlan plan,
                    const StreamForm& form) {
  response.set_header("Cache-Control", "no-cache");
  // The provider runs after this function has returned, so it shares ownership of the plan. It
  // holds state and form by reference: both must outlive the response, which the forms do as
  // namespace constants.
  auto shared = std::make_shared<const StreamPlan>(std::move(plan));
  response.set_chunked_content_provider(
      "text/event-stream", [shared, &state, &form](std::size_t, httplib::DataSink& sink) {
        const StreamPlan& p = *shared;
        // Empty text counts as sent without touching the sink; the engine form's opening relies on
        // this.
        const auto send = [&sink](const std::string& bytes) {
          return bytes.empty() || sink.write(bytes.data(), bytes.size());
        };
        const std::vector<std::string> pieces = split_pieces(p.text);
        // Without a fault the index is one past the loop's last, so it never matches. Otherwise it
        // is capped: a fault after 5 deltas in a text of 3 pieces strikes at 3, after the last
        // delta and before the closing.
        const std::size_t fault_at =
            p.fault.mode == StreamFaultMode::None
                ? pieces.size() + 1
                : std::min(static_cast<std::size_t>(p.fault.after_deltas), pieces.size());

        if (!send(form.opening())) return false;
        for (std::size_t i = 0; i <= pieces.size(); ++i) {
          // Checked before the hold and the delay, so a fault at the same index comes first.
          if (i == fault_at) {
            switch (p.fault.mode) {
              case StreamFaultMode::Cut:
                sink.done();  // a clean end of the body, without "done"
                return true;
              case StreamFaultMode::Silent:
                state.wait_for_stop(p.fault.silence);
                return false;  // drops the connection
              case StreamFaultMode::Error:
                send(form.error(p.fault.error_text));
                sink.done();
                return true;
              case StreamFaultMode::BadJson:
                send(form.bad_json);
                sink.done();
                return true;
              case StreamFaultMode::None: break;
            }
          }
          if (i == pieces.size()) break;
          // Not reached once all pieces are sent, so a hold count equal to the number of pieces
          // has no effect.
          if (held_here(p, i) && state.wait_for_release(p.hold_ticket)) return false;
          if (i > 0 && p.delta_delay.count() > 0 && state.wait_for_stop(p.delta_delay)) {
            return false;
          }
          if (!send(form.delta(pieces[i]))) return false;
        }
        // Repeats the whole text, not just what followed the last delta.
        send(form.closing(p.text));
        sink.done();
        return true;
      });
}

}  // namespace

void answer_with_stream(httplib::Response& response, PlatformState& state, StreamPlan plan) {
  answer_in_form(response, state, std::move(plan), kPlatformForm);
}

void answer_with_engine_stream(httplib::Response& response, PlatformState& state, StreamPlan plan) {
  answer_in_form(response, state, std::move(plan), kEngineForm);
}

}  // namespace mirvo::platform_server
