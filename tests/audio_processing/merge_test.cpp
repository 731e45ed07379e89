/*
 * Checks how transcripts of consecutive chunks are joined without repeating the words they share.
 * token_spans reduces a text to lower-case words with their end positions, and
 * merge_transcription_chunks is tested for dropping words at the start of a chunk that repeat the
 * end of the text before it. An overlap counts from 3 to 40 words; otherwise a blank line
 * separates the chunks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_processing/merge.h"

namespace mirvo::audio {
namespace {

// The range is half-open: words(0, 3) gives "w0 w1 w2". No word repeats within a run.
std::string words(int from, int to) {
  std::string out;
  for (int k = from; k < to; ++k) out += (out.empty() ? "" : " ") + ("w" + std::to_string(k));
  return out;
}

TEST(TokenSpans, WordsAreAlphanumericRunsInLowerCase) {
  // The number is the byte offset in the original UTF-8 text just past the word: "á" takes two
  // bytes, so "Olá" ends at 4.
  EXPECT_EQ(token_spans("Olá, MUNDO!"), (std::vector<TokenSpan>{{"olá", 4}, {"mundo", 11}}));
  EXPECT_EQ(token_spans("don't"), (std::vector<TokenSpan>{{"don", 3}, {"t", 5}}));
  EXPECT_EQ(token_spans("AÇÃO-2024 x²"),
            (std::vector<TokenSpan>{{"ação", 6}, {"2024", 11}, {"x²", 15}}));
  // Full mapping: one character may become two; a final capital sigma
  // takes the final form.
  EXPECT_EQ(token_spans("İSTANBUL ΟΔΟΣ"),
            (std::vector<TokenSpan>{{"i\u0307stanbul", 9}, {"\u03bf\u03b4\u03bf\u03c2", 18}}));
  EXPECT_TRUE(token_spans(" ... ").empty());
  EXPECT_TRUE(token_spans("").empty());
}

TEST(MergeTranscriptionChunks, JoinsAtTheRepeatedWords) {
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::string expected;
  } cases[] = {
      {"nothing", {}, ""},
      {"only blanks", {"  ", "\n\t", "\u00a0\u3000"}, ""},
      {"one chunk is trimmed", {"  \u2003hello there\n"}, "hello there"},
      {"worked example",
       {"we will meet at the station tomorrow morning.",
        "At the station tomorrow morning, bring the tickets."},
       "we will meet at the station tomorrow morning. bring the tickets."},
      {"two shared words are not enough",
       {"one two three four", "three four five six"},
       "one two three four\n\nthree four five six"},
      {"repeat with trailing punctuation only adds nothing",
       {"alpha beta gamma delta", "Beta, gamma; DELTA?!  "},
       "alpha beta gamma delta"},
      {"a chunk starting mid-word follows a blank line",
       {"the quick brown fox jumps", "own fox jumps over"},
       "the quick brown fox jumps\n\nown fox jumps over"},
      {"three shared words", {"a b c d e", "c d e f"}, "a b c d e f"},
      {"blank chunks in between are skipped",
       {"", "red green blue", " ", "red green blue yellow"},
       "red green blue yellow"},
      {"fewer than three words on one side", {"hi", "hi there"}, "hi\n\nhi there"},
      {"the largest window wins", {"x a b c a b c", "a b c a b c y"}, "x a b c a b c y"},
      {"words compare without accents folded",
       {"vou à praça amanhã", "a praça amanhã cedo"},
       "vou à praça amanhã\n\na praça amanhã cedo"},
  };
  for (const auto& c : cases) {
    // In the largest window case, matching only "a b c" would leave a second "a b c" in the
    // result; the six-word match leaves just "y" to add.
    EXPECT_EQ(merge_transcription_chunks(c.chunks), c.expected) << c.name;
  }
}

TEST(MergeTranscriptionChunks, OverlapIsAtMostFortyWords) {
  // Both sides repeat a run of 40 (recognised) or 41 (not) words.
  const std::string forty = words(0, 40);
  EXPECT_EQ(merge_transcription_chunks({"start " + forty, forty + " end"}),
            "start " + forty + " end");
  const std::string forty_one = words(0, 41);
  // With 41 words the last 40 on the left start at w1 but the first 40 on the right start at w0.
  // As all words differ, no shorter window matches either, and both chunks stay whole.
  EXPECT_EQ(merge_transcription_chunks({"start " + forty_one, forty_one + " end"}),
            "start " + forty_one + "\n\n" + forty_one + " end");
}

}  // namespace
}  // namespace mirvo::audio
