// Audio preparation on arbitrary file contents: never crashes, never touches the input file,
// and a success names files that exist (the recording itself only when it is flagged so).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "audio_processing/audio_processing.h"

namespace {

namespace fs = std::filesystem;

struct Workspace {
  fs::path dir;
  fs::path input;
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "mirvo-fuzz-wav-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    input = dir / "recording.wav";
  }
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  // Everything but the input goes: a failed run may leave chunk files behind by design.
  void clear_outputs() const {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path() != input) fs::remove(entry.path());
    }
  }
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Workspace work;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(work.input, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
  }

  auto prepared = mirvo::audio::prepare_wav_for_transcription(work.input);
  if (prepared) {
    if (prepared->sample_rate != 16000) std::abort();
    if (const auto* single = prepared->single()) {
      if (single->is_input_file != (single->path == work.input)) std::abort();
      if (!fs::exists(single->path)) std::abort();
    } else {
      const auto& chunks = prepared->chunked()->chunks;
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].index != i + 1 || chunks[i].start_ms >= chunks[i].end_ms) std::abort();
        if (!fs::exists(chunks[i].path)) std::abort();
      }
    }
  } else if (prepared.error().display_text().empty()) {
    std::abort();
  }
  if (read_all(work.input) != bytes) std::abort();
  work.clear_outputs();
  return 0;
}
