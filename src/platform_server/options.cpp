/*
 * Turns the command line into ServerSettings or a single error message. parse_options walks the
 * arguments, taking a value after every flag but one, and has numbers, names and files checked by
 * the helpers before it stores them. The first failure ends the walk and travels up as a Result,
 * so no half-filled settings get out; main prints the message with the usage text and exits with
 * 2.
 */
#include "options.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace mirvo::platform_server {

namespace {

// Both bounds are inclusive, and the message names the flag, so callers pass it on unchanged.
Result<long long> parse_number(const std::string& flag, const std::string& text, long long min,
                               long long max) {
  long long value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading space or plus sign and stops at the first character that doesn't
  // fit. Comparing ptr with end therefore refuses "12x", and ec reports empty text or a number too
  // big for long long.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < min || value > max) {
    return fail(flag + ": expected a number from " + std::to_string(min) + " to " +
                std::to_string(max) + ", got '" + text + "'");
  }
  return value;
}

// STATUS:COUNT[:ENDPOINT]
Result<std::pair<Endpoint, ForcedFailure>> parse_fail_next(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  // getline yields nothing after a final colon, so "503:2:" has two parts and gets the default
  // endpoint, while an empty argument has none and is refused below.
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  if (parts.size() < 2 || parts.size() > 3) {
    return fail("--fail-next: expected STATUS:COUNT[:ENDPOINT], got '" + text + "'");
  }
  auto status = parse_number("--fail-next", parts[0], 100, 599);
  if (!status) return fail(status.error());
  auto count = parse_number("--fail-next", parts[1], 0, 1'000'000);
  if (!count) return fail(count.error());
  Endpoint endpoint = Endpoint::Transcribe;
  if (parts.size() == 3) {
    auto parsed = parse_endpoint(parts[2]);
    if (!parsed) return fail("--fail-next: " + parsed.error());
    endpoint = *parsed;
  }
  // The ranges checked above fit an int, so the casts lose nothing. "503:2:poll" gives
  // Endpoint::Poll with status 503 and count 2.
  return std::pair{endpoint, ForcedFailure{static_cast<int>(*status), static_cast<int>(*count)}};
}

Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path);
  std::ostringstream bytes;
  // An empty file gives an empty string here, not an error; the JSON parser refuses it later.
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

// The names listed here are written out by hand and must be kept in step with the parsers below.
const char* usage_text() {
  return "usage: mirvo-platform [--port N] [--auto-approve] [--email E] [--publishable-key K]\n"
         "                      [--transcript TEXT] [--transcripts-file PATH]\n"
         "                      [--token-lifetime SECONDS] [--fail-next STATUS:COUNT[:ENDPOINT]]\n"
         "                      [--delta-delay-ms N] [--stream-fault cut|silent|error|bad_json]\n"
         "                      [--stream-fault-after N] [--stream-error TEXT]\n"
         "                      [--silence-ms N] [--engine-key KEY] [--hold-after-deltas N]\n"
         "ENDPOINT is transcribe (default), refresh, poll or engine.\n"
         "See src/platform_server/README.md.\n";
}

Result<Endpoint> parse_endpoint(const std::string& name) {
  if (name == "transcribe") return Endpoint::Transcribe;
  if (name == "refresh") return Endpoint::Refresh;
  if (name == "poll") return Endpoint::Poll;
  if (name == "engine") return Endpoint::Engine;
  return fail("unknown endpoint '" + name + "' (transcribe, refresh, poll or engine)");
}

// Accepting "none" lets a later flag cancel a fault set earlier on the command line.
Result<StreamFaultMode> parse_stream_fault_mode(const std::string& name) {
  if (name == "none") return StreamFaultMode::None;
  if (name == "cut") return StreamFaultMode::Cut;
  if (name == "silent") return StreamFaultMode::Silent;
  if (name == "error") return StreamFaultMode::Error;
  if (name == "bad_json") return StreamFaultMode::BadJson;
  return fail("unknown stream fault '" + name + "' (none, cut, silent, error or bad_json)");
}

Result<std::deque<std::string>> parse_transcript_list(const std::string& json_text) {
  // The false turns exceptions off, so malformed JSON comes back as a discarded value to test for.
  const auto parsed = nlohmann::json::parse(json_text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return fail("expected a JSON array of strings");
  std::deque<std::string> texts;
  // One item of another type refuses the whole list: ["a", 1] fails, while [] passes and gives an
  // empty queue.
  for (const auto& item : parsed) {
    if (!item.is_string()) return fail("expected a JSON array of strings");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

Result<ServerSettings> parse_options(const std::vector<std::string>& args) {
  ServerSettings s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // The only flag without a value, so it must be handled before the check below, which would
    // refuse it as the last argument.
    if (flag == "--auto-approve") {
      s.auto_approve = true;
      continue;
    }
    // A flag in last place ends up here whether it is known or not, hence the double message.
    if (i + 1 >= args.size()) return fail("unknown flag or missing value: " + flag);
    // Taken whatever it looks like, so a text value may begin with dashes. The extra increment
    // keeps the loop from reading it as a flag.
    const std::string& value = args[++i];
    if (flag == "--port") {
      // 0 is allowed: main then binds to any free port.
      auto n = parse_number(flag, value, 0, 65535);
      if (!n) return fail(n.error());
      s.port = static_cast<int>(*n);
    } else if (flag == "--email") {
      s.email = value;
    } else if (flag == "--engine-key") {
      s.engine_key = value;
    } else if (flag == "--hold-after-deltas") {
      // -1 is allowed because the stream code reads a negative count as no hold.
      auto n = parse_number(flag, value, -1, 1'000'000);
      if (!n) return fail(n.error());
      s.faults.hold_after_deltas = static_cast<int>(*n);
    } else if (flag == "--publishable-key") {
      s.publishable_key = value;
    } else if (flag == "--transcript") {
      s.fixed_transcript = value;
    } else if (flag == "--transcripts-file") {
      auto bytes = read_file(value);
      // Neither the file reader nor the list parser knows the flag, so its name is added here.
      if (!bytes) return fail(flag + ": " + bytes.error());
      auto texts = parse_transcript_list(*bytes);
      if (!texts) return fail(flag + ": " + texts.error());
      s.scripted_transcripts = std::move(*texts);
    } else if (flag == "--token-lifetime") {
      auto n = parse_number(flag, value, -1'000'000'000, 1'000'000'000);
      if (!n) return fail(n.error());
      s.faults.token_lifetime_s = *n;
    } else if (flag == "--fail-next") {
      auto f = parse_fail_next(value);
      if (!f) return fail(f.error());
      // Replaces the entry for that endpoint instead of adding to it.
      s.faults.forced(f->first) = f->second;
    } else if (flag == "--delta-delay-ms") {
      auto n = parse_number(flag, value, 0, 600'000);
      if (!n) return fail(n.error());
      s.faults.delta_delay = std::chrono::milliseconds(*n);
    } else if (flag == "--stream-fault") {
      auto mode = parse_stream_fault_mode(value);
      if (!mode) return fail(flag + ": " + mode.error());
      // Mode, position, error text and silence are stored separately, so their flags can come in
      // any order.
      s.faults.stream.mode = *mode;
    } else if (flag == "--stream-fault-after") {
      auto n = parse_number(flag, value, 0, 1'000'000);
      if (!n) return fail(n.error());
      s.faults.stream.after_deltas = static_cast<int>(*n);
    } else if (flag == "--stream-error") {
      s.faults.stream.error_text = value;
    } else if (flag == "--silence-ms") {
      auto n = parse_number(flag, value, 0, 3'600'000);
      if (!n) return fail(n.error());
      s.faults.stream.silence = std::chrono::milliseconds(*n);
    } else {
      return fail("unknown flag: " + flag);
    }
  }
  // Flags not given keep the defaults of ServerSettings, and a repeated one keeps its last value.
  return s;
}

}  // namespace mirvo::platform_server
