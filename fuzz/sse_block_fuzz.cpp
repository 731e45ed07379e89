// One event block on arbitrary bytes: never crashes, gives the same meaning with CR LF line
// ends as with LF, and the handler's answer agrees with the parsed meaning.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/sse.h"

namespace {

using namespace mirvo::cloud;

std::string with_crlf(std::string_view block) {
  std::string out;
  out.reserve(block.size() + block.size() / 8);
  for (const char c : block) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view block(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_sse_block(block);
  auto crlf = parse_sse_block(with_crlf(block));
  if (parsed.has_value() != crlf.has_value()) std::abort();
  if (parsed && !(*parsed == *crlf)) std::abort();
  if (!parsed && parsed.error() != crlf.error()) std::abort();
  if (parsed) {
    if (parsed->kind == SseEvent::Kind::TextPiece && parsed->text.empty()) std::abort();
  }

  // A sender whose application is gone: every send fails and must change nothing.
  const mirvo::CommandSender nobody;
  auto handled = handle_sse_block(nobody, block);
  if (!parsed) {
    if (handled || handled.error().kind() != TranscriptionError::Kind::Message) std::abort();
    return 0;
  }
  const bool done = parsed->kind == SseEvent::Kind::Done;
  if (parsed->kind == SseEvent::Kind::ServerError) {
    if (handled || handled.error().text() != parsed->text) std::abort();
  } else if (!handled || *handled != done) {
    std::abort();
  }
  return 0;
}
