// `mirvo prepare FILE` and `mirvo merge FILE...`: the audio processing
// library from the command line.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "audio_processing/audio_processing.h"
#include "base/error_text.h"
#include "commands.h"

namespace mirvo::cli {
namespace {

using nlohmann::ordered_json;

// A float as the shortest decimal that reads back as the same float, so
// -62.35f prints as -62.35 rather than its double expansion.
double shortest(float value) {
  char text[32];
  // With no precision given, to_chars writes the fewest digits that read back as the same float.
  // It adds no terminating null, so the string is bounded by `end`.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::stod(std::string(text, end));
}

// Called last by describe, so these keys follow the form's own ones: ordered_json keeps insertion
// order.
void add_measurements(ordered_json& out, const audio::PreparedAudio& p) {
  out["input_samples"] = p.input_samples;
  out["processed_samples"] = p.processed_samples;
  out["input_duration_ms"] = p.input_duration_ms;
  out["speech_samples"] = p.speech_samples;
  out["speech_segments"] = p.speech_segments;
  out["shortened_gaps"] = p.shortened_gaps;
  out["sample_rate"] = p.sample_rate;
  // An infinite level passes through shortest() as infinity, which the JSON dump writes as null.
  out["noise_floor_db"] = shortest(p.noise_floor_db);
  out["speech_threshold_db"] = shortest(p.speech_threshold_db);
  out["channels"] = p.channels;
}

ordered_json describe(const audio::PreparedAudio& prepared) {
  ordered_json out = ordered_json::object();
  // At most one branch runs; with neither form present the object carries the measurements alone.
  if (const auto* single = prepared.single()) {
    out["form"] = "single";
    out["path"] = single->path.string();
    out["is_input_file"] = single->is_input_file;
  } else if (const auto* chunked = prepared.chunked()) {
    out["form"] = "chunked";
    ordered_json chunks = ordered_json::array();
    for (const auto& chunk : chunked->chunks) {
      chunks.push_back({{"path", chunk.path.string()},
                        {"index", chunk.index},
                        {"start_ms", chunk.start_ms},
                        {"end_ms", chunk.end_ms}});
    }
    out["chunks"] = std::move(chunks);
    out["processed_duration_ms"] = chunked->processed_duration_ms;
  }
  add_measurements(out, prepared);
  return out;
}

// An indent of -1 keeps the JSON on one line, so each call writes one complete line.
void print_json(const ordered_json& value) {
  // Paths need not be UTF-8; replace what is not rather than fail.
  const std::string text = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool read_file(const std::string& path, std::string& contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int prepare(const Args& args) {
  // A request for help takes the usage path too: text on standard error, status 2.
  if (args.size() != 1 || args[0].empty() || args[0] == "-h" || args[0] == "--help") {
    std::fputs("usage: mirvo prepare FILE\n", stderr);
    return 2;
  }
  const auto prepared = audio::prepare_wav_for_transcription(args[0]);
  if (!prepared) {
    // A failure is also JSON on standard output, so a caller parses the same stream and tells the
    // cases apart by the `error` key or status 1.
    ordered_json out = {{"error", prepared.error().display_text()},
                        {"kind", audio::kind_name(prepared.error().kind)}};
    print_json(out);
    return 1;
  }
  print_json(describe(*prepared));
  return 0;
}

int merge(const Args& args) {
  if (args.empty()) {
    std::fputs("usage: mirvo merge FILE...\n", stderr);
    return 2;
  }
  std::vector<std::string> texts;
  // Every file is read before anything is merged, so one unreadable file ends the command with
  // nothing on standard output. The texts keep the order of the arguments.
  for (const auto& path : args) {
    std::string contents;
    if (!read_file(path, contents)) {
      std::fprintf(stderr, "mirvo merge: cannot read %s: %s\n", path.c_str(),
                   error_text(errno).c_str());
      return 1;
    }
    texts.push_back(std::move(contents));
  }
  const std::string merged = audio::merge_transcription_chunks(texts);
  std::fwrite(merged.data(), 1, merged.size(), stdout);
  // Buffered output may fail only when it is flushed, for instance on a full disk; that gives
  // status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace mirvo::cli
