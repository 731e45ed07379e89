// Words, their lower-case forms and the merging of chunk transcripts. ICU
// supplies the character classes and the case mapping.
#include "audio_processing/merge.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace mirvo::audio {
namespace {

constexpr std::size_t kMinOverlapWords = 3;
constexpr std::size_t kMaxOverlapWords = 40;

bool is_word_char(UChar32 c) {
  if (c < 0) return false;  // an ill-formed byte sequence separates words
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Decodes the code point that starts at `i`, advancing `i` past it.
UChar32 next_char(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto at = static_cast<std::int32_t>(i);
  UChar32 c;
  U8_NEXT(s, at, length, c);
  i = static_cast<std::size_t>(at);
  return c;
}

// Decodes the code point that ends at `i`, moving `i` back to its start.
UChar32 previous_char(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto at = static_cast<std::int32_t>(i);
  UChar32 c;
  U8_PREV(s, 0, at, c);
  i = static_cast<std::size_t>(at);
  return c;
}

// Full lower-case mapping of a whole word (root locale), so that a final
// capital sigma becomes the final form as it does in running text.
std::string lower_case(std::string_view word) {
  if (std::all_of(word.begin(), word.end(), [](char ch) { return (ch & 0x80) == 0; })) {
    std::string out(word);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t utf16_length = 0;
  std::u16string utf16(word.size(), u'\0');
  u_strFromUTF8(utf16.data(), static_cast<std::int32_t>(utf16.size()), &utf16_length, word.data(),
                static_cast<std::int32_t>(word.size()), &status);
  if (U_FAILURE(status)) return std::string(word);
  utf16.resize(static_cast<std::size_t>(utf16_length));

  // Lower-casing can lengthen a string (U+0130 becomes two code points).
  std::u16string lower(utf16.size() * 3 + 1, u'\0');
  const std::int32_t lower_length =
      u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), utf16.data(),
                   static_cast<std::int32_t>(utf16.size()), "", &status);
  if (U_FAILURE(status)) return std::string(word);
  lower.resize(static_cast<std::size_t>(lower_length));

  std::string out(lower.size() * 3, '\0');
  std::int32_t out_length = 0;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_length, lower.data(),
              static_cast<std::int32_t>(lower.size()), &status);
  if (U_FAILURE(status)) return std::string(word);
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

std::string_view trim_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t after = begin;
    if (!is_space(next_char(text, after))) break;
    begin = after;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t before = end;
    if (!is_space(previous_char(text, before))) break;
    end = before;
  }
  return text.substr(begin, end - begin);
}

bool is_seam_separator(UChar32 c) {
  switch (c) {
    case '!':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?': return true;
    default: return is_space(c);
  }
}

// The largest t in [3, min(w, 40)] for which the last t words of `before`
// equal the first t words of `after`; 0 when there is none.
std::size_t overlap_words(const std::vector<TokenSpan>& before,
                          const std::vector<TokenSpan>& after) {
  const std::size_t w = std::min(before.size(), after.size());
  if (w < kMinOverlapWords) return 0;
  for (std::size_t t = std::min(w, kMaxOverlapWords); t >= kMinOverlapWords; --t) {
    const std::size_t offset = before.size() - t;
    bool equal = true;
    for (std::size_t k = 0; k < t && equal; ++k) {
      equal = before[offset + k].normalized == after[k].normalized;
    }
    if (equal) return t;
  }
  return 0;
}

}  // namespace

std::vector<TokenSpan> token_spans(std::string_view text) {
  std::vector<TokenSpan> spans;
  std::size_t i = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  while (i < text.size()) {
    const std::size_t start = i;
    const bool word_char = is_word_char(next_char(text, i));
    if (word_char && !in_word) {
      word_start = start;
      in_word = true;
    } else if (!word_char && in_word) {
      spans.push_back({lower_case(text.substr(word_start, start - word_start)), start});
      in_word = false;
    }
  }
  if (in_word) spans.push_back({lower_case(text.substr(word_start)), text.size()});
  return spans;
}

std::string merge_transcription_chunks(const std::vector<std::string>& texts) {
  std::string result;
  for (const std::string& text : texts) {
    const std::string_view chunk = trim_space(text);
    if (chunk.empty()) continue;
    if (trim_space(result).empty()) {
      result.append(chunk);
      continue;
    }
    const std::vector<TokenSpan> before = token_spans(result);
    const std::vector<TokenSpan> after = token_spans(chunk);
    const std::size_t t = overlap_words(before, after);
    if (t == 0) {
      result += "\n\n";
      result.append(chunk);
      continue;
    }
    std::size_t cut = after[t - 1].end;
    while (cut < chunk.size()) {
      std::size_t next = cut;
      if (!is_seam_separator(next_char(chunk, next))) break;
      cut = next;
    }
    if (cut == chunk.size()) continue;
    std::size_t last = result.size();
    if (!is_space(previous_char(result, last))) result += ' ';
    result.append(chunk.substr(cut));
  }
  return result;
}

}  // namespace mirvo::audio
