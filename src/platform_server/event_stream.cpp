#include "event_stream.h"

#include <algorithm>
#include <memory>

namespace mirvo::platform_server {

namespace {

using nlohmann::json;

std::string event(const char* name, const json& data) {
  return std::string("event: ") + name + "\ndata: " + data.dump() + "\n\n";
}

std::string data_event(const json& data) { return "data: " + data.dump() + "\n\n"; }

// A test holds the stream after some pieces to see the client act on them first.
bool held_here(const StreamPlan& plan, std::size_t pieces_sent) {
  return plan.hold_after_deltas >= 0 &&
         pieces_sent == static_cast<std::size_t>(plan.hold_after_deltas);
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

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

void answer_with_stream(httplib::Response& response, PlatformState& state, StreamPlan plan) {
  response.set_header("Cache-Control", "no-cache");
  auto shared = std::make_shared<const StreamPlan>(std::move(plan));
  response.set_chunked_content_provider(
      "text/event-stream", [shared, &state](std::size_t, httplib::DataSink& sink) {
        const StreamPlan& p = *shared;
        const auto send = [&sink](const std::string& bytes) {
          return sink.write(bytes.data(), bytes.size());
        };
        const std::vector<std::string> pieces = split_pieces(p.text);
        const std::size_t fault_at =
            p.fault.mode == StreamFaultMode::None
                ? pieces.size() + 1
                : std::min(static_cast<std::size_t>(p.fault.after_deltas), pieces.size());

        if (!send(event("transcription", {{"text", ""}}))) return false;
        for (std::size_t i = 0; i <= pieces.size(); ++i) {
          if (i == fault_at) {
            switch (p.fault.mode) {
              case StreamFaultMode::Cut:
                sink.done();  // a clean end of the body, without "done"
                return true;
              case StreamFaultMode::Silent:
                state.wait_for_stop(p.fault.silence);
                return false;  // drops the connection
              case StreamFaultMode::Error:
                send(event("error", {{"error", p.fault.error_text}}));
                sink.done();
                return true;
              case StreamFaultMode::BadJson:
                send("event: delta\ndata: {\"text\": \n\n");
                sink.done();
                return true;
              case StreamFaultMode::None: break;
            }
          }
          if (i == pieces.size()) break;
          if (held_here(p, i) && state.wait_for_release(p.hold_ticket)) return false;
          if (i > 0 && p.delta_delay.count() > 0 && state.wait_for_stop(p.delta_delay)) {
            return false;
          }
          if (!send(event("delta", {{"text", pieces[i]}}))) return false;
        }
        send(event("done", {{"text", p.text}}));
        sink.done();
        return true;
      });
}

void answer_with_engine_stream(httplib::Response& response, PlatformState& state, StreamPlan plan) {
  response.set_header("Cache-Control", "no-cache");
  auto shared = std::make_shared<const StreamPlan>(std::move(plan));
  response.set_chunked_content_provider(
      "text/event-stream", [shared, &state](std::size_t, httplib::DataSink& sink) {
        const StreamPlan& p = *shared;
        const auto send = [&sink](const std::string& bytes) {
          return sink.write(bytes.data(), bytes.size());
        };
        const std::vector<std::string> pieces = split_pieces(p.text);
        const std::size_t fault_at =
            p.fault.mode == StreamFaultMode::None
                ? pieces.size() + 1
                : std::min(static_cast<std::size_t>(p.fault.after_deltas), pieces.size());
        for (std::size_t i = 0; i <= pieces.size(); ++i) {
          if (i == fault_at) {
            switch (p.fault.mode) {
              case StreamFaultMode::Cut: sink.done(); return true;
              case StreamFaultMode::Silent: state.wait_for_stop(p.fault.silence); return false;
              case StreamFaultMode::Error:
                send(data_event(
                    {{"type", "error"},
                     {"error", {{"message", p.fault.error_text}, {"type", "server_error"}}}}));
                sink.done();
                return true;
              case StreamFaultMode::BadJson:
                send("data: {\"type\": \"transcript.text.delta\", \"delta\": \n\n");
                sink.done();
                return true;
              case StreamFaultMode::None: break;
            }
          }
          if (i == pieces.size()) break;
          if (held_here(p, i) && state.wait_for_release(p.hold_ticket)) return false;
          if (i > 0 && p.delta_delay.count() > 0 && state.wait_for_stop(p.delta_delay)) {
            return false;
          }
          if (!send(data_event({{"type", "transcript.text.delta"}, {"delta", pieces[i]}}))) {
            return false;
          }
        }
        send(data_event({{"type", "transcript.text.done"}, {"text", p.text}}));
        send("data: [DONE]\n\n");
        sink.done();
        return true;
      });
}

}  // namespace mirvo::platform_server
