#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio_processing/steps.h"

namespace mirvo::audio {
namespace {

// Ascending total order of floats (negative zero before positive zero), by
// mapping the bit patterns onto signed integers that sort the same way.
std::int32_t total_order_key(float value) {
  auto bits = std::bit_cast<std::int32_t>(value);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// squares()[|s|] is (s / 32767.0) squared, exactly as computed sample by sample: the
// division per sample was most of the cost of measuring the levels.
const double* squares() {
  static const std::vector<double> table = [] {
    std::vector<double> t(32769);
    for (int a = 0; a <= 32768; ++a) {
      const double x = static_cast<double>(a) / 32767.0;
      t[static_cast<std::size_t>(a)] = x * x;
    }
    return t;
  }();
  return table.data();
}

// Adds the squares of `n` samples to `sum`, in order (the order fixes the rounding).
double add_squares(const double* sq, const std::int16_t* p, std::size_t n, double sum) {
  for (std::size_t i = 0; i < n; ++i) sum += sq[std::abs(static_cast<int>(p[i]))];
  return sum;
}

float level_of(double sum, std::size_t length) {
  const double mean = length == 0 ? 0.0 : sum / static_cast<double>(length);
  if (mean == 0.0) return kSilentFrameDb;
  return static_cast<float>(20.0 * std::log10(std::sqrt(mean)));
}

}  // namespace

float frame_level_db(std::span<const std::int16_t> frame) {
  return level_of(add_squares(squares(), frame.data(), frame.size(), 0.0), frame.size());
}

void FrameLevelMeter::push(std::span<const std::int16_t> block) {
  const double* sq = squares();
  const std::int16_t* p = block.data();
  std::size_t n = block.size();
  if (filled_ > 0) {
    const std::size_t take = std::min(kFrameSamples - filled_, n);
    sum_ = add_squares(sq, p, take, sum_);
    filled_ += take;
    p += take;
    n -= take;
    if (filled_ < kFrameSamples) return;
    levels_.push_back(level_of(sum_, kFrameSamples));
    filled_ = 0;
    sum_ = 0.0;
  }
  // Four frames side by side: four independent sums, each still added in sample
  // order, so the processor overlaps them instead of waiting on one chain.
  constexpr std::size_t F = kFrameSamples;
  for (; n >= 4 * F; p += 4 * F, n -= 4 * F) {
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    for (std::size_t i = 0; i < F; ++i) {
      a += sq[std::abs(static_cast<int>(p[i]))];
      b += sq[std::abs(static_cast<int>(p[F + i]))];
      c += sq[std::abs(static_cast<int>(p[2 * F + i]))];
      d += sq[std::abs(static_cast<int>(p[3 * F + i]))];
    }
    levels_.push_back(level_of(a, F));
    levels_.push_back(level_of(b, F));
    levels_.push_back(level_of(c, F));
    levels_.push_back(level_of(d, F));
  }
  for (; n >= F; p += F, n -= F) levels_.push_back(level_of(add_squares(sq, p, F, 0.0), F));
  if (n > 0) {
    sum_ = add_squares(sq, p, n, 0.0);
    filled_ = n;
  }
}

std::vector<float> FrameLevelMeter::finish() && {
  if (filled_ > 0) levels_.push_back(level_of(sum_, filled_));
  filled_ = 0;
  return std::move(levels_);
}

std::vector<FrameLevel> frame_levels(std::span<const std::int16_t> audio) {
  FrameLevelMeter meter;
  meter.push(audio);
  const std::vector<float> db = std::move(meter).finish();
  std::vector<FrameLevel> levels;
  levels.reserve(db.size());
  for (std::size_t k = 0; k < db.size(); ++k) {
    const std::uint64_t start = k * kFrameSamples;
    levels.push_back({start, std::min<std::uint64_t>(start + kFrameSamples, audio.size()), db[k]});
  }
  return levels;
}

NoiseEstimate estimate_noise(std::span<const FrameLevel> levels) {
  std::vector<float> db;
  db.reserve(levels.size());
  for (const auto& l : levels) db.push_back(l.level_db);
  return estimate_noise(db);
}

NoiseEstimate estimate_noise(std::span<const float> levels) {
  // Only one element of the sorted order is wanted; any two levels that compare
  // equal here have the same bits, so selecting it gives what sorting gives.
  std::vector<float> sorted(levels.begin(), levels.end());
  const float position = static_cast<float>(sorted.size() - 1) * kNoisePercentile;
  const auto index = std::min(static_cast<std::size_t>(std::floor(position)), sorted.size() - 1);
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index),
                   sorted.end(),
                   [](float a, float b) { return total_order_key(a) < total_order_key(b); });
  NoiseEstimate estimate;
  estimate.noise_floor_db = sorted[index];
  estimate.speech_threshold_db = std::clamp(estimate.noise_floor_db + kThresholdAboveNoiseDb,
                                            kMinThresholdDb, kMaxThresholdDb);
  return estimate;
}

std::vector<SampleRange> speech_segments(std::span<const float> levels, std::uint64_t length,
                                         float threshold_db) {
  std::vector<SampleRange> segments;
  bool in_speech = false;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    const std::uint64_t start = k * kFrameSamples;
    const std::uint64_t end = std::min<std::uint64_t>(start + kFrameSamples, length);
    if (levels[k] >= threshold_db) {
      if (in_speech) {
        segments.back().end = end;
      } else {
        segments.push_back({start, end});
        in_speech = true;
      }
    } else {
      in_speech = false;
    }
  }
  return segments;
}

std::vector<SampleRange> speech_segments(std::span<const FrameLevel> levels, float threshold_db) {
  std::vector<SampleRange> segments;
  bool in_speech = false;
  for (const auto& frame : levels) {
    if (frame.level_db >= threshold_db) {
      if (in_speech) {
        segments.back().end = frame.end;
      } else {
        segments.push_back({frame.start, frame.end});
        in_speech = true;
      }
    } else {
      in_speech = false;
    }
  }
  return segments;
}

TrimPlan plan_trim(std::span<const SampleRange> segments, std::uint64_t length) {
  TrimPlan plan;
  if (segments.empty()) return plan;
  auto keep = [&plan](std::uint64_t start, std::uint64_t end) {
    if (end <= start) return;
    // Neighbouring pieces are joined so that "nothing trimmed" is one range.
    if (!plan.keep.empty() && plan.keep.back().end == start) {
      plan.keep.back().end = end;
    } else {
      plan.keep.push_back({start, end});
    }
    plan.kept_samples += end - start;
  };
  const SampleRange& first = segments.front();
  keep(first.start > kEdgePadding ? first.start - kEdgePadding : 0, first.end);
  for (std::size_t k = 1; k < segments.size(); ++k) {
    const std::uint64_t previous_end = segments[k - 1].end;
    const SampleRange& segment = segments[k];
    if (segment.start - previous_end < kLongPause) {
      keep(previous_end, segment.start);
    } else {
      keep(previous_end, previous_end + kPauseKept);
      keep(segment.start - kPauseKept, segment.start);
      ++plan.shortened_gaps;
    }
    keep(segment.start, segment.end);
  }
  const std::uint64_t last_end = segments.back().end;
  keep(last_end, std::min(last_end + kEdgePadding, length));
  return plan;
}

void apply_trim(std::vector<std::int16_t>& audio, const TrimPlan& plan) {
  // Every range lies at or after the place it moves to, so a forward move
  // inside the one buffer never overwrites samples still to be moved.
  std::size_t write = 0;
  for (const auto& range : plan.keep) {
    const std::size_t count = range.length();
    if (write != range.start) {
      std::memmove(audio.data() + write, audio.data() + range.start, count * sizeof(std::int16_t));
    }
    write += count;
  }
  // No shrink_to_fit: it would copy the whole buffer to release memory.
  audio.resize(write);
}

std::vector<ChunkRange> plan_chunks(std::uint64_t length) {
  std::vector<ChunkRange> chunks;
  if (length <= kChunkSamples) return chunks;
  chunks.push_back({1, 0, kChunkSamples});
  std::uint64_t nominal_end = kChunkSamples;
  while (nominal_end < length) {
    const std::uint64_t start = nominal_end - kChunkOverlap;
    const std::uint64_t next_nominal_end = nominal_end + kChunkSamples;
    chunks.push_back({chunks.size() + 1, start, std::min(next_nominal_end, length)});
    nominal_end = next_nominal_end;
  }
  return chunks;
}

}  // namespace mirvo::audio
