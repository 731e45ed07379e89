#pragma once
// Joining the transcripts of overlapping audio chunks into one text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo::audio {

// One word of a text: a maximal run of characters that are alphabetic or
// numeric. Everything else separates words.
struct TokenSpan {
  std::string normalized;  // the word in lower case (full mapping), UTF-8
  std::size_t end = 0;     // byte offset just past the word in the source text

  bool operator==(const TokenSpan&) const = default;
};

std::vector<TokenSpan> token_spans(std::string_view text);

// Joins the chunk transcripts in order, dropping the words each chunk repeats
// from the end of the text before it (3 to 40 words), or separating them with
// a blank line when no such run is found.
std::string merge_transcription_chunks(const std::vector<std::string>& texts);

}  // namespace mirvo::audio
