// Transcript merging on arbitrary texts (the input split at 0xFF bytes, which UTF-8 never
// contains): never crashes; with valid UTF-8 in, the result is valid UTF-8, a lone chunk comes
// back trimmed, and nothing grows beyond the chunks plus one blank line per seam.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "audio_processing/merge.h"
#include "base/utf8.h"
#include "cloud/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> texts;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = bytes.find('\xFF', from);
    texts.emplace_back(
        bytes.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }

  for (const std::string& text : texts) {
    std::size_t previous_end = 0;
    for (const auto& span : mirvo::audio::token_spans(text)) {
      if (span.normalized.empty() || span.end <= previous_end || span.end > text.size())
        std::abort();
      previous_end = span.end;
    }
  }

  const std::string merged = mirvo::audio::merge_transcription_chunks(texts);

  bool all_valid = true;
  for (const std::string& text : texts) all_valid = all_valid && mirvo::is_valid_utf8(text);
  if (!all_valid) return 0;

  if (!mirvo::is_valid_utf8(merged)) std::abort();
  std::size_t limit = 0;
  std::vector<std::string_view> non_blank;
  for (const std::string& text : texts) {
    const std::string_view trimmed = mirvo::cloud::trim(text);
    if (!trimmed.empty()) non_blank.push_back(trimmed);
    limit += trimmed.size() + 2;
  }
  if (merged.size() > limit) std::abort();
  if (non_blank.empty() && !merged.empty()) std::abort();
  if (non_blank.size() == 1 && merged != non_blank.front()) std::abort();
  if (!non_blank.empty() && merged.substr(0, non_blank.front().size()) != non_blank.front())
    std::abort();
  return 0;
}
