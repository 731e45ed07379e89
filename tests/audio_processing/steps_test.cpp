/*
 * The processing steps are tested here on sample vectors in memory, without files: resampling,
 * frame levels, noise estimate, speech segments, trimming and chunk planning, in the order in
 * which each step feeds the next. The two steps that take input in blocks, Resampler and
 * FrameLevelMeter, are pushed random block sizes and compared exactly with a plain whole-signal
 * calculation written beside the tests. The planning steps are checked with small tables whose
 * values sit on either side of each limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio_processing/steps.h"

namespace mirvo::audio {
namespace {

// Linear interpolation of the whole signal at once, written from the rule
// rather than from the block-wise implementation, to check that feeding the
// input in blocks changes nothing.
std::vector<std::int16_t> resample_whole(const std::vector<std::int16_t>& s, std::uint32_t rate) {
  if (rate == 16000 || s.empty()) return s;
  const std::uint64_t n = s.size();
  // Adding half the rate rounds to the nearest count: 3 frames at 48 kHz give (48000 + 24000) /
  // 48000 = 1.
  const std::uint64_t m = (n * 16000 + rate / 2) / rate;
  std::vector<std::int16_t> out;
  for (std::uint64_t i = 0; i < m; ++i) {
    const double p = static_cast<double>(i) * static_cast<double>(rate) / 16000.0;
    const auto i0 = static_cast<std::uint64_t>(std::floor(p));
    // When upsampling, the last outputs lie beyond the last input sample and have no right
    // neighbour, so they repeat it. At 8 kHz with 6 samples, output 11 lies at 5.5 and uses sample
    // 5 twice.
    const std::uint64_t i1 = std::min(i0 + 1, n - 1);
    const double v = s[i0] + (static_cast<double>(s[i1]) - s[i0]) * (p - static_cast<double>(i0));
    // std::round takes halves away from zero. Clamping comes before the cast because converting an
    // out-of-range double to an integer is undefined.
    out.push_back(static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0)));
  }
  return out;
}

TEST(Resampler, BlockwiseEqualsWholeSignalForAnyRateAndBlocking) {
  // The fixed seed makes a failing combination come up again on the next run.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  // Covers upsampling by up to 16 times (1000 Hz), the unchanged 16 kHz path, and downsampling by
  // whole and fractional ratios.
  for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 44100u, 48000u, 96000u, 1000u}) {
    for (std::size_t n : {1ul, 2ul, 3ul, 997ul, 20011ul}) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, " << n << " frames");
      std::vector<std::int16_t> input(n);
      for (auto& v : input) v = static_cast<std::int16_t>(sample(rng));
      // Alternate extreme values so that rounding and clamping are exercised.
      if (n > 4) input[1] = 32767, input[2] = -32768, input[3] = 32767;

      std::uniform_int_distribution<std::size_t> block(1, 600);
      // The total length is given up front, and the blocks pushed below add up to exactly n.
      Resampler resampler(rate, n);
      for (std::size_t at = 0; at < n;) {
        const std::size_t count = std::min(block(rng), n - at);
        resampler.push(std::span<const std::int16_t>(input.data() + at, count));
        at += count;
      }
      // finish() is called on an rvalue, which marks the resampler as used up; nothing may be
      // pushed afterwards.
      const auto out = std::move(resampler).finish();
      EXPECT_EQ(out.size(), Resampler::output_length(rate, n));
      EXPECT_EQ(out, resample_whole(input, rate));
    }
  }
}

TEST(Resampler, OutputLengthRoundsToNearest) {
  const struct {
    std::uint32_t rate;
    std::uint64_t n, expected;
  } cases[] = {{44100, 44100ull * 1800, 28800000},
               {48000, 3, 1},
               {48000, 1, 0},
               {44100, 2, 1},  // 0.7256 rounds up
               {8000, 5, 10},
               {16000, 5, 5},
               {44100, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(Resampler::output_length(c.rate, c.n), c.expected) << c.rate << " " << c.n;
  }
}

TEST(Resampler, HalfwayValuesRoundAwayFromZero) {
  // 8 kHz doubles: every other output is the mean of two neighbours.
  const std::vector<std::int16_t> input = {1, 2, -1, -2, 32767, 32766};
  Resampler resampler(8000, input.size());
  resampler.push(input);
  const auto out = std::move(resampler).finish();
  // Means in turn: 1.5 gives 2, 0.5 gives 1, -1.5 gives -2, 16382.5 gives 16383 and 32766.5 gives
  // 32767. The last input has no successor and appears twice.
  const std::vector<std::int16_t> expected = {1,  2,     2,     1,     -1,    -2,
                                              -2, 16383, 32767, 32767, 32766, 32766};
  EXPECT_EQ(out, expected);
}

TEST(FrameLevels, FullScaleSilenceAndShortLastFrame) {
  EXPECT_EQ(frame_level_db(std::vector<std::int16_t>(320, 32767)), 0.0f);
  // The logarithm of zero is minus infinity, so digital silence gets a fixed -100.
  EXPECT_EQ(frame_level_db(std::vector<std::int16_t>(320, 0)), -100.0f);
  EXPECT_NEAR(frame_level_db(std::vector<std::int16_t>(320, 3277)), -20.0f, 0.01f);

  // The last frame is averaged over its own length only.
  std::vector<std::int16_t> audio(650, 0);
  // The 650 samples are two silent frames and 10 loud samples. Dividing by 320 instead of 10 would
  // report about -15 dB for the last frame instead of 0.
  std::fill(audio.begin() + 640, audio.end(), 32767);
  const auto levels = frame_levels(audio);
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[2].start, 640u);
  EXPECT_EQ(levels[2].end, 650u);
  EXPECT_EQ(levels[2].level_db, 0.0f);
  EXPECT_EQ(levels[1].level_db, -100.0f);
}

// Each frame's level written from the rule: the mean of (s / 32767)^2, summed in order.
float level_by_rule(const std::int16_t* p, std::size_t n) {
  double sum = 0.0;
  // Floating-point addition depends on its order, and the test below compares without tolerance,
  // so the order of this loop matters.
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(p[i]) / 32767.0;
    sum += x * x;
  }
  const double mean = sum / static_cast<double>(n);
  return mean == 0.0 ? -100.0f : static_cast<float>(20.0 * std::log10(std::sqrt(mean)));
}

TEST(FrameLevelMeter, BlockwiseEqualsTheRuleFrameByFrameForAnyBlocking) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  // Lengths around the 320-sample frame: none, a lone sample, one short of a frame, exact, one
  // over, and longer signals with and without a partial last frame.
  for (std::size_t n : {0ul, 1ul, 319ul, 320ul, 321ul, 1280ul, 1599ul, 6437ul}) {
    SCOPED_TRACE(n);
    std::vector<std::int16_t> audio(n);
    for (auto& v : audio) v = static_cast<std::int16_t>(sample(rng));
    if (n > 700) std::fill(audio.begin() + 320, audio.begin() + 640, 0);  // a silent frame
    // Ranges from one sample at a time to blocks that span several frames, so frames are both
    // assembled from pieces and completed several per push.
    for (std::size_t most : {1ul, 7ul, 320ul, 333ul, 2000ul, 10000ul}) {
      FrameLevelMeter meter;
      std::uniform_int_distribution<std::size_t> block(1, most);
      for (std::size_t at = 0; at < n;) {
        const std::size_t count = std::min(block(rng), n - at);
        meter.push(std::span<const std::int16_t>(audio.data() + at, count));
        at += count;
      }
      const std::vector<float> levels = std::move(meter).finish();
      // Rounds up, so a partial frame gets its own level: 321 samples give 2, and no samples give
      // none.
      ASSERT_EQ(levels.size(), (n + 319) / 320);
      for (std::size_t k = 0; k < levels.size(); ++k) {
        const std::size_t length = std::min<std::size_t>(320, n - k * 320);
        EXPECT_EQ(levels[k], level_by_rule(audio.data() + k * 320, length)) << "frame " << k;
      }
      // The bare levels give the same noise estimate and segments as the framed ones.
      if (!levels.empty()) {
        const auto framed = frame_levels(audio);
        const auto a = estimate_noise(std::span<const float>(levels));
        const auto b = estimate_noise(framed);
        EXPECT_EQ(a.noise_floor_db, b.noise_floor_db);
        // Bare levels carry no sample positions, so the length n is passed too; without it the end
        // of a segment that runs into a short last frame would be unknown.
        EXPECT_EQ(speech_segments(std::span<const float>(levels), n, -20.0f),
                  speech_segments(framed, -20.0f));
      }
    }
  }
}

// Places the levels on consecutive full frames of 320 samples, so entry k covers k * 320 up to (k
// + 1) * 320.
std::vector<FrameLevel> levels_of(const std::vector<float>& db) {
  std::vector<FrameLevel> levels;
  for (std::size_t k = 0; k < db.size(); ++k) levels.push_back({k * 320, (k + 1) * 320, db[k]});
  return levels;
}

TEST(EstimateNoise, TwentiethPercentileAndClampedThreshold) {
  const struct {
    std::vector<float> db;
    // The thresholds lie 12 dB above the floor, held between -45 and -24: -50 gives -38, -100 is
    // raised to -45, and -33 would give -21 but is cut to -24.
    float floor, threshold;
  } cases[] = {
      // (6 - 1) * 0.2 = 1: the second smallest
      {{-10, -60, -20, -50, -30, -40}, -50, -38},
      // (5 - 1) * 0.2 = 0.8: the smallest
      {{-5, -6, -7, -8, -9}, -9, -24},
      {{-100, -100, -100, -10, -10}, -100, -45},
      {{-33}, -33, -24},
      {{-50}, -50, -38},
  };
  for (const auto& c : cases) {
    const auto estimate = estimate_noise(levels_of(c.db));
    EXPECT_EQ(estimate.noise_floor_db, c.floor);
    EXPECT_EQ(estimate.speech_threshold_db, c.threshold);
  }
}

TEST(SpeechSegments, ThresholdIsInclusiveAndRunsAreMaximal) {
  // Frames 1 and 2 are exactly at the threshold and join into one run, frame 3 at -31 ends it, and
  // the last run has to be closed by the end of the input.
  const auto levels = levels_of({-50, -30, -30, -31, -30, -50, -10});
  const auto segments = speech_segments(levels, -30.0f);
  const std::vector<SampleRange> expected = {{320, 960}, {1280, 1600}, {1920, 2240}};
  EXPECT_EQ(segments, expected);
}

TEST(PlanTrim, PausesOfSevenHundredMillisecondsAreShortened) {
  const struct {
    std::uint64_t pause, kept, shortened;
  } cases[] = {{11200, 4000, 1}, {11199, 11199, 0}, {320, 320, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pause);
    const std::uint64_t second = 10000 + 640 + c.pause;
    const std::vector<SampleRange> segments = {{10000, 10640}, {second, second + 640}};
    const std::uint64_t length = second + 640 + 10000;
    const auto plan = plan_trim(segments, length);
    EXPECT_EQ(plan.shortened_gaps, c.shortened);
    EXPECT_EQ(plan.kept_samples, 3200 + 640 + c.kept + 640 + 3200);

    std::vector<std::int16_t> audio(length);
    // Each sample holds its own position modulo 30011, which fits 16 bits, so a value shows where
    // it came from. With the shortened pause, output 5840 must come from 19840, 2000 before the
    // second segment; otherwise the positions simply run on.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::int16_t>(i % 30011);
    apply_trim(audio, plan);
    ASSERT_EQ(audio.size(), plan.kept_samples);
    EXPECT_EQ(audio.front(), 10000 - 3200);
    EXPECT_EQ(audio.back(), static_cast<std::int16_t>((second + 640 + 3200 - 1) % 30011));
    // The sample after the first kept part of the pause.
    EXPECT_EQ(
        audio[3200 + 640 + c.kept / 2],
        static_cast<std::int16_t>((c.shortened ? second - 2000 : 10640 + c.kept / 2) % 30011));
  }
}

TEST(PlanTrim, PaddingStopsAtTheEdgesOfTheAudio) {
  const std::vector<SampleRange> segments = {{1000, 2000}};
  // Full padding would reach from -3200 + 1000 to 5200, so both ends are cut to the audio.
  // Positions are unsigned, and an unchecked subtraction would wrap to a huge start.
  const auto plan = plan_trim(segments, 4000);
  ASSERT_EQ(plan.keep.size(), 1u);
  EXPECT_EQ(plan.keep[0], (SampleRange{0, 4000}));
}

TEST(PlanChunks, FiveMinuteChunksWithThreeSecondsOfOverlap) {
  const struct {
    std::uint64_t length;
    std::vector<ChunkRange> expected;
  } cases[] = {
      {4800000, {}},
      {4800001, {{1, 0, 4800000}, {2, 4752000, 4800001}}},
      {9600000, {{1, 0, 4800000}, {2, 4752000, 9600000}}},
      {10000000, {{1, 0, 4800000}, {2, 4752000, 9600000}, {3, 9552000, 10000000}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_chunks(c.length), c.expected) << c.length;
  }
  // The longest accepted recording, 30 minutes at 16 kHz; the sixth chunk starts at 24000000 -
  // 48000.
  const auto longest = plan_chunks(28800000);
  ASSERT_EQ(longest.size(), 6u);
  EXPECT_EQ(longest.back(), (ChunkRange{6, 23952000, 28800000}));
}

}  // namespace
}  // namespace mirvo::audio
