/*
 * The tests run prepare_wav_for_transcription end to end: each writes a WAV file into its own
 * scratch directory, prepares it, and checks the returned error or result together with the bytes
 * on disk. Rejected input is covered first, then input that is usable as it stands, and then the
 * cases that need new files, from conversion and mixing to trimming and chunking. Expected audio
 * is worked out from the samples that were written and compared byte for byte, header included, so
 * a shift of one sample fails. ASSERT guards each result before its error or output is read, since
 * the wrong half of a result must not be touched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "audio_processing/audio_processing.h"
#include "wav_fixture.h"

namespace mirvo::audio {
namespace {

using testing::append_silence;
using testing::append_tone;
using testing::ScratchDir;
using testing::WavLayout;
using Kind = AudioProcessingError::Kind;

// Two tone bursts, 100 ms from each end and 400 ms apart: at 16 kHz there
// is nothing to trim.
std::vector<std::int16_t> two_bursts(std::uint32_t rate) {
  // Multiplies before dividing so that rates that are no multiple of 16000 keep their proportion:
  // 1600 samples become 4410 at 44.1 kHz, where dividing first would give 3200.
  const auto at = [rate](std::size_t samples16k) { return samples16k * rate / 16000; };
  std::vector<std::int16_t> s;
  append_silence(s, at(1600));
  append_tone(s, rate, at(12800));
  // The pause is 6400 samples at 16 kHz, below the 11200 at which pauses are shortened, and the
  // 1600 at each end lie within the 3200 of padding that is kept.
  append_silence(s, at(6400));
  append_tone(s, rate, at(9600));
  append_silence(s, at(1600));
  return s;
}

struct FailureCase {
  const char* name;
  WavLayout layout;
  std::string data;
  Kind kind;
  const char* text;  // nullptr: only the kind is fixed
};

// Runs every case through the same steps: write the file, prepare it, compare the error, then
// check that the input is unchanged and nothing else is left in the directory.
TEST(PrepareWav, RefusesWhatItCannotUseWithTheExactError) {
  const auto f32 = [] {
    WavLayout s;
    s.format_tag = 3;
    s.bits = 32;
    return s;
  }();
  const auto i24 = [] {
    WavLayout s;
    s.bits = 24;
    return s;
  }();
  const auto i8 = [] {
    WavLayout s;
    s.bits = 8;
    return s;
  }();
  // The tag only says "extensible"; the subformat makes it float, so the message has to match that
  // of the plain float case.
  const auto ext_f32 = [] {
    WavLayout s;
    s.format_tag = 0xFFFE;
    s.bits = 32;
    s.extensible_subformat = 3;
    return s;
  }();
  const auto ulaw = [] {
    WavLayout s;
    s.format_tag = 7;
    s.bits = 8;
    return s;
  }();
  const auto stereo = [] {
    WavLayout s;
    s.channels = 2;
    return s;
  }();
  const auto no_channels = [] {
    WavLayout s;
    s.channels = 0;
    return s;
  }();
  const auto no_rate = [] {
    WavLayout s;
    s.sample_rate = 0;
    return s;
  }();
  // The header promises 32000 data bytes, but the case supplies 1000.
  const auto truncated = [] {
    WavLayout s;
    s.declared_data_bytes = 32000;
    return s;
  }();
  // Declares far more than 30 minutes but holds little: the short read is
  // what is reported.
  const auto truncated_long = [] {
    WavLayout s;
    s.sample_rate = 8000;
    // At 2 bytes a frame and 8000 frames a second this declares about 70 hours, so a length check
    // that trusted the header would answer "too long" instead.
    s.declared_data_bytes = 0xF0000000u;
    return s;
  }();
  // Twelve bytes are whole mono frames at each width used here (3 of 32 bits, 4 of 24, 12 of 8),
  // so an incomplete frame cannot be the reason for the refusal. The odd stereo case does the
  // opposite: 6 bytes are one and a half frames of 4.
  const std::string twelve_bytes(12, '\x01');
  const FailureCase cases[] = {
      {"empty data", {}, "", Kind::NoSpeech, "no speech detected"},
      {"float", f32, twelve_bytes, Kind::UnsupportedFormat, "unsupported WAV format: Float 32-bit"},
      {"int24", i24, twelve_bytes, Kind::UnsupportedFormat, "unsupported WAV format: Int 24-bit"},
      {"int8", i8, twelve_bytes, Kind::UnsupportedFormat, "unsupported WAV format: Int 8-bit"},
      {"extensible float", ext_f32, twelve_bytes, Kind::UnsupportedFormat,
       "unsupported WAV format: Float 32-bit"},
      // Neither integer nor float PCM: named by the encoding.
      {"u-law", ulaw, twelve_bytes, Kind::UnsupportedFormat, "unsupported WAV format: U-Law"},
      {"odd stereo", stereo, std::string(6, '\0'), Kind::UnsupportedFormat,
       "unsupported WAV format: incomplete sample frame"},
      {"zero channels", no_channels, twelve_bytes, Kind::UnsupportedFormat,
       "unsupported WAV format: zero channels"},
      {"zero rate", no_rate, twelve_bytes, Kind::UnsupportedFormat, nullptr},
      {"truncated", truncated, std::string(1000, '\0'), Kind::Wav, nullptr},
      {"truncated and long", truncated_long, std::string(1000, '\0'), Kind::Wav, nullptr},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "in.wav";
    testing::write_wav(path, c.layout, c.data);
    // Taken after writing and before the call, to prove below that a refused recording is left
    // untouched.
    const auto before = testing::read_bytes(path);
    const auto result = prepare_wav_for_transcription(path);
    // Ends the whole test, not just this case, because error() has nothing to give when the call
    // succeeded.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().display_text();
    if (c.text) {
      EXPECT_EQ(result.error().display_text(), c.text);
    }
    EXPECT_FALSE(result.error().display_text().empty());
    EXPECT_EQ(testing::read_bytes(path), before);
    EXPECT_TRUE(testing::files_except(dir, "in.wav").empty());
  }
}

// One file exists but has no RIFF header, the other was never created; both end in the same kind,
// and only a non-empty message is required, not its wording.
TEST(PrepareWav, FilesThatAreNotReadableWavAreWavErrors) {
  ScratchDir dir;
  testing::write_bytes(dir / "text.wav", "this is not audio at all, just some text\n");
  for (const auto& path : {dir / "text.wav", dir / "missing.wav"}) {
    const auto result = prepare_wav_for_transcription(path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::Wav);
    EXPECT_FALSE(result.error().message.empty());
  }
}

TEST(PrepareWav, AcceptsExactlyThirtyMinutesAndRefusesOneFrameMore) {
  ScratchDir dir;
  // 79380000 frames, or 158760000 data bytes, which still fits the 32-bit size field of the
  // header.
  const std::uint64_t limit = 44100ull * 1800;
  testing::write_silent_pcm16(dir / "max.wav", 44100, 1, limit);
  testing::write_silent_pcm16(dir / "over.wav", 44100, 1, limit + 1);

  // Silence gets past the length check and stops at the speech check.
  const auto max = prepare_wav_for_transcription(dir / "max.wav");
  ASSERT_FALSE(max.has_value());
  EXPECT_EQ(max.error().kind, Kind::NoSpeech);

  const auto over = prepare_wav_for_transcription(dir / "over.wav");
  ASSERT_FALSE(over.has_value());
  // One frame at 44.1 kHz lasts about 0.02 ms, so both durations come out as 1800000 ms. The limit
  // therefore has to be compared in frames; a comparison in milliseconds would let this file
  // through.
  EXPECT_EQ(over.error(), AudioProcessingError::too_long(1800000, 1800000));
  EXPECT_EQ(over.error().display_text(), "recording is too long: 1800000ms exceeds 1800000ms");
}

TEST(PrepareWav, SixteenKilohertzMonoWithNothingToTrimIsTheInputItself) {
  ScratchDir dir;
  // The upper-case extension is deliberate: it must count as .wav, or the file would be rewritten
  // as other extensions are.
  const auto path = dir / "Recording.WAV";
  const auto samples = two_bursts(16000);
  testing::write_pcm16(path, 16000, 1, samples);

  const auto result = prepare_wav_for_transcription(path);
  ASSERT_TRUE(result.has_value()) << result.error().display_text();
  ASSERT_NE(result->single(), nullptr);
  EXPECT_EQ(result->single()->path, path);
  EXPECT_TRUE(result->single()->is_input_file);
  // No processed copy may appear when the input itself is handed back.
  EXPECT_TRUE(testing::files_except(dir, "Recording.WAV").empty());

  EXPECT_EQ(result->input_samples, samples.size());
  EXPECT_EQ(result->processed_samples, samples.size());
  // 1600 + 12800 + 6400 + 9600 + 1600 = 32000 samples, at 16 per millisecond.
  EXPECT_EQ(result->input_duration_ms, 2000u);
  // Exact because each burst starts and ends on a 320-sample frame boundary: the first covers
  // frames 5 to 44, the second frames 65 to 94.
  EXPECT_EQ(result->speech_samples, 12800u + 9600u);
  EXPECT_EQ(result->speech_segments, 2u);
  EXPECT_EQ(result->shortened_gaps, 0u);
  EXPECT_EQ(result->sample_rate, 16000u);
  // 30 of the 100 frames are silent, so the 20th percentile falls on a silent one, whose level is
  // set to -100. The threshold derived from it would be lower still, but is held at -45.
  EXPECT_EQ(result->noise_floor_db, -100.0f);
  EXPECT_EQ(result->speech_threshold_db, -45.0f);
  EXPECT_EQ(result->channels, 1u);
}

TEST(PrepareWav, OtherExtensionOrRateIsWrittenToAProcessedFile) {
  ScratchDir dir;
  const auto samples16 = two_bursts(16000);
  const auto samples48 = two_bursts(48000);
  testing::write_pcm16(dir / "same.raw", 16000, 1, samples16);
  testing::write_pcm16(dir / "fast.wav", 48000, 1, samples48);

  // 48 kHz to 16 kHz lands exactly on every third sample.
  std::vector<std::int16_t> expected48;
  // Output i lies at input position 3 * i, a whole number, so interpolation has no fraction to
  // blend and copies the sample.
  for (std::size_t i = 0; i < samples48.size(); i += 3) expected48.push_back(samples48[i]);

  const struct {
    std::string name;
    std::string stem;
    // A reference, so the vectors above must outlive the table.
    const std::vector<std::int16_t>& expected;
  } cases[] = {{"same.raw", "same", samples16}, {"fast.wav", "fast", expected48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = prepare_wav_for_transcription(dir / c.name);
    ASSERT_TRUE(result.has_value()) << result.error().display_text();
    ASSERT_NE(result->single(), nullptr);
    const auto& out = result->single()->path;
    EXPECT_FALSE(result->single()->is_input_file);
    EXPECT_EQ(out.parent_path(), dir.path());
    EXPECT_TRUE(testing::is_temporary_name(out.filename().string(), c.stem + ".processed-")) << out;
    EXPECT_EQ(result->processed_samples, c.expected.size());
    // A default layout is 16 kHz mono PCM16, the format of every processed file. 32000 samples
    // make 64000 data bytes after the header.
    const auto bytes = testing::read_bytes(out);
    EXPECT_EQ(bytes, testing::wav_header({}, static_cast<std::uint32_t>(c.expected.size() * 2)) +
                         testing::pcm16_bytes(c.expected));
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mask drops the file type bits; only the owner may read or write the recording.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::filesystem::remove(out);
  }
}

TEST(PrepareWav, StereoIsMixedByTruncatingDivision) {
  // Left and right disagree in sign so that truncation toward zero shows:
  // (3 + -6) / 2 is -1, not -2.
  ScratchDir dir;
  const auto mono = two_bursts(16000);
  std::vector<std::int16_t> stereo;
  std::vector<std::int16_t> expected;
  for (std::int16_t s : mono) {
    // Halving first keeps both channels near 5000 at most, well inside 16 bits. A silent sample
    // becomes the pair 3 and -6, whose mean of -1 is about -90 dB, still far below the speech
    // threshold, so the pauses stay pauses and nothing is trimmed.
    const auto left = static_cast<std::int16_t>(s / 2 + 3);
    const auto right = static_cast<std::int16_t>(s / 2 - 6);
    stereo.push_back(left);
    stereo.push_back(right);
    // The sum is formed in int, and integer division in C++ drops the fraction toward zero.
    expected.push_back(static_cast<std::int16_t>((left + right) / 2));
  }
  testing::write_pcm16(dir / "stereo.wav", 16000, 2, stereo);
  const auto result = prepare_wav_for_transcription(dir / "stereo.wav");
  ASSERT_TRUE(result.has_value()) << result.error().display_text();
  ASSERT_NE(result->single(), nullptr);
  EXPECT_FALSE(result->single()->is_input_file);
  EXPECT_EQ(result->channels, 2u);
  EXPECT_EQ(testing::read_bytes(result->single()->path),
            testing::wav_header({}, static_cast<std::uint32_t>(expected.size() * 2)) +
                testing::pcm16_bytes(expected));
}

TEST(PrepareWav, ExtensibleSixteenBitIsAccepted) {
  ScratchDir dir;
  WavLayout layout;
  // Bits and subformat keep their defaults of 16 and PCM. The header is longer than the plain one,
  // yet the file is still returned as it is, not rewritten.
  layout.format_tag = 0xFFFE;
  testing::write_wav(dir / "ext.wav", layout, testing::pcm16_bytes(two_bursts(16000)));
  const auto result = prepare_wav_for_transcription(dir / "ext.wav");
  ASSERT_TRUE(result.has_value()) << result.error().display_text();
  ASSERT_NE(result->single(), nullptr);
  EXPECT_TRUE(result->single()->is_input_file);
}

TEST(PrepareWav, LongPausesAreShortenedAndEdgesPadded) {
  // 1 s silence, 0.5 s tone, 2 s silence, 0.5 s tone, 1 s silence.
  ScratchDir dir;
  std::vector<std::int16_t> s;
  append_silence(s, 16000);
  append_tone(s, 16000, 8000);
  append_silence(s, 32000);
  append_tone(s, 16000, 8000);
  append_silence(s, 16000);
  testing::write_pcm16(dir / "pauses.wav", 16000, 1, s);

  const auto result = prepare_wav_for_transcription(dir / "pauses.wav");
  ASSERT_TRUE(result.has_value()) << result.error().display_text();
  EXPECT_EQ(result->speech_segments, 2u);
  EXPECT_EQ(result->shortened_gaps, 1u);
  // 3200 samples (200 ms) of padding stay at each end, and the 32000-sample pause shrinks to 4000:
  // 26400 in all.
  EXPECT_EQ(result->processed_samples, 3200u + 8000 + 4000 + 8000 + 3200);

  // The shortened pause keeps 2000 samples after the first tone and 2000 before the second; its
  // middle is cut out. The ranges are 12800 to 26000 and 54000 to 67200, 13200 samples each.
  std::vector<std::int16_t> expected(s.begin() + 16000 - 3200, s.begin() + 24000 + 2000);
  expected.insert(expected.end(), s.begin() + 56000 - 2000, s.begin() + 64000 + 3200);
  EXPECT_EQ(testing::read_bytes(result->single()->path),
            testing::wav_header({}, static_cast<std::uint32_t>(expected.size() * 2)) +
                testing::pcm16_bytes(expected));
}

TEST(PrepareWav, LongAudioIsWrittenAsOverlappingChunks) {
  ScratchDir dir;
  std::vector<std::int16_t> s;
  // 312.5 s of unbroken tone: trimming finds nothing to remove, so the length passes the 4800000
  // samples that fit in one piece. The tone is also its own noise floor, and counts as speech only
  // because the threshold is capped at -24 dB.
  append_tone(s, 16000, 5000000);
  testing::write_pcm16(dir / "long.wav", 16000, 1, s);

  const auto result = prepare_wav_for_transcription(dir / "long.wav");
  ASSERT_TRUE(result.has_value()) << result.error().display_text();
  ASSERT_NE(result->chunked(), nullptr);
  const auto& chunks = result->chunked()->chunks;
  EXPECT_EQ(result->chunked()->processed_duration_ms, 312500u);
  ASSERT_EQ(chunks.size(), 2u);
  // The second chunk starts 48000 samples, or 3 s, before the first one ends.
  const struct { std::uint64_t start, end; } expected[] = {{0, 4800000}, {4752000, 5000000}};
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(chunks[k].index, k + 1);
    // 16 samples make a millisecond: 4752000 / 16 = 297000. Chunk indexes count from 1, also in
    // the file names.
    EXPECT_EQ(chunks[k].start_ms, expected[k].start / 16);
    EXPECT_EQ(chunks[k].end_ms, expected[k].end / 16);
    EXPECT_TRUE(testing::is_temporary_name(chunks[k].path.filename().string(),
                                           "long.chunk-" + std::to_string(k + 1) + "-"));
    const std::vector<std::int16_t> slice(s.begin() + expected[k].start,
                                          s.begin() + expected[k].end);
    // Each chunk is a complete WAV file whose header gives the size of that chunk alone.
    EXPECT_EQ(testing::read_bytes(chunks[k].path),
              testing::wav_header({}, static_cast<std::uint32_t>(slice.size() * 2)) +
                  testing::pcm16_bytes(slice));
  }
}

}  // namespace
}  // namespace mirvo::audio
