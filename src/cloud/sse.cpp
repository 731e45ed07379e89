/*
 * Turns a streamed HTTP response into application commands. Bytes are read a buffer at a time, cut
 * into lines and gathered into blocks that a blank line closes; a block is then reduced to an
 * event name and data, given a meaning and sent on as a command. The block callback steers the
 * loop: false asks for the next block, true ends the read with success, and an error ends it as a
 * failure. A stream that runs out before the callback has returned true is a failure too.
 */
#include "sse.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "cloud/payloads.h"
#include "cloud/text.h"

namespace mirvo::cloud {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Pulls the body in 8 KiB reads and hands it out line by line, as the lines arrive.
class LineReader {
 public:
  explicit LineReader(HttpResponse& response) : response_(response) {}

  // Appends the next line, through its line feed, to `line`. False at the end of the stream
  // with nothing read; a last line without a line feed is returned as it is.
  Result<bool> read_line(std::string& line) {
    bool got_any = false;
    while (true) {
      // The unread bytes are those from start_ up to end_, so several lines that came in one read
      // are served from memory before the response is asked again.
      if (start_ == end_) {
        auto n = response_.read(buffer_.data(), buffer_.size());
        if (!n) return fail(n.error());
        // A read of zero bytes is the end of the stream. What earlier passes appended to `line`
        // still counts as a line, hence `got_any` and not plain false.
        if (*n == 0) return got_any;
        start_ = 0;
        end_ = *n;
      }
      const char* from = buffer_.data() + start_;
      const auto* lf = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
      // Counts the line feed in: with "ab\ncd" unread, lf - from is 2, so 3 bytes are taken and
      // "cd" stays for the next call. Without a line feed all that is left is taken and the loop
      // reads on.
      const std::size_t take = lf ? static_cast<std::size_t>(lf - from) + 1 : end_ - start_;
      line.append(from, take);
      start_ += take;
      got_any = true;
      if (lf) return true;
    }
  }

 private:
  HttpResponse& response_;
  std::array<char, 8192> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

SseFields parse_sse_fields(std::string_view block) {
  std::string event = "message";
  std::vector<std::string_view> data_lines;
  while (!block.empty()) {
    const std::size_t lf = block.find('\n');
    std::string_view line = block.substr(0, lf);
    // npos + 1 wraps to 0, which would give the same block back for ever, so a last line without a
    // line feed has to empty the block explicitly.
    block = lf == std::string_view::npos ? std::string_view() : block.substr(lf + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ':') continue;
    if (starts_with(line, "event:")) {
      event = std::string(trim(line.substr(6)));
    } else if (starts_with(line, "data:")) {
      data_lines.push_back(trim_start(line.substr(5)));
    }
    // Everything else (id, retry, "Event:", "data :", lines without a colon) means nothing here.
  }
  std::string data;
  for (std::size_t i = 0; i < data_lines.size(); ++i) {
    // The line feed goes before each line but the first: "data: a" and "data: b" give "a\nb", with
    // none at the end.
    if (i > 0) data += '\n';
    data += data_lines[i];
  }
  return SseFields{std::move(event), std::move(data)};
}

Result<SseEvent> parse_sse_block(std::string_view block) {
  auto [event, data] = parse_sse_fields(block);
  SseEvent meaning;
  if (data.empty()) {
    // A block without data means nothing, whatever its event name.
  } else if (event == "transcription" || event == "delta") {
    // Both events are parsed, so a malformed "transcription" payload is an error although its text
    // is not used. A delta whose text is absent or empty stays Nothing.
    auto payload = parse_json<TextPayload>(data);
    if (!payload) return fail(payload.error());
    if (event == "transcription") {
      meaning.kind = SseEvent::Kind::TranscriptionSignal;
    } else if (payload->text && !payload->text->empty()) {
      meaning.kind = SseEvent::Kind::TextPiece;
      meaning.text = std::move(*payload->text);
    }
  } else if (event == "done") {
    meaning.kind = SseEvent::Kind::Done;
  } else if (event == "error") {
    auto payload = parse_json<ErrorPayload>(data);
    if (!payload) return fail(payload.error());
    meaning.kind = SseEvent::Kind::ServerError;
    meaning.text = payload->error.value_or("Erro ao transcrever");
  }
  return meaning;
}

TranscriptionResult<bool> handle_sse_block(const CommandSender& sender, std::string_view block) {
  auto parsed = parse_sse_block(block);
  if (!parsed) return failed(TranscriptionError::message(parsed.error()));
  SseEvent& event = *parsed;
  switch (event.kind) {
    case SseEvent::Kind::Nothing: return false;
    case SseEvent::Kind::TranscriptionSignal: sender.try_send(cmd::Transcribing{}); return false;
    case SseEvent::Kind::TextPiece:
      sender.try_send(cmd::TranscriptReady{std::move(event.text)});
      return false;
    case SseEvent::Kind::Done: sender.try_send(cmd::TranscriptionFinished{}); return true;
    case SseEvent::Kind::ServerError:
      return failed(TranscriptionError::message(std::move(event.text)));
  }
  return false;
}

TranscriptionResult<void> read_sse_response(const CommandSender& sender, HttpResponse response) {
  return read_sse_blocks(std::move(response), [&sender](std::string_view block) {
    return handle_sse_block(sender, block);
  });
}

TranscriptionResult<void> read_sse_blocks(
    HttpResponse response,
    const std::function<TranscriptionResult<bool>(std::string_view)>& on_block) {
  LineReader reader(response);
  std::string line;
  std::string block;
  while (true) {
    line.clear();
    auto got = reader.read_line(line);
    if (!got) return failed(TranscriptionError::message(got.error()));
    if (!*got) {
      // A last block that lacks its closing blank line is still handled, so a "done" at the very
      // end of the stream counts.
      if (!is_blank(block)) {
        auto handled = on_block(block);
        if (!handled) return failed(std::move(handled).error());
        if (*handled) return {};
      }
      return failed(TranscriptionError::message("stream ended before done event"));
    }
    // Checked on whole lines, when a character split between two reads is together again, and
    // before is_blank(), which expects valid UTF-8.
    if (!is_valid_utf8(line)) {
      return failed(TranscriptionError::message("stream did not contain valid UTF-8"));
    }
    if (!is_blank(line)) {
      block += line;
      continue;
    }
    // Two blank lines in a row pass an empty block on; parse_sse_block() gives it the meaning
    // Nothing and the loop continues.
    auto handled = on_block(block);
    if (!handled) return failed(std::move(handled).error());
    if (*handled) return {};  // the response is dropped here, unread
    block.clear();
  }
}

}  // namespace mirvo::cloud
