#include <algorithm>
#include <bit>
#include <cmath>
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

}  // namespace

float frame_level_db(std::span<const std::int16_t> frame) {
  double sum = 0.0;
  for (std::int16_t s : frame) {
    const double x = static_cast<double>(s) / 32767.0;
    sum += x * x;
  }
  const double mean = frame.empty() ? 0.0 : sum / static_cast<double>(frame.size());
  if (mean == 0.0) return kSilentFrameDb;
  return static_cast<float>(20.0 * std::log10(std::sqrt(mean)));
}

std::vector<FrameLevel> frame_levels(std::span<const std::int16_t> audio) {
  std::vector<FrameLevel> levels;
  levels.reserve((audio.size() + kFrameSamples - 1) / kFrameSamples);
  for (std::size_t start = 0; start < audio.size(); start += kFrameSamples) {
    const std::size_t length = std::min(kFrameSamples, audio.size() - start);
    levels.push_back({start, start + length, frame_level_db(audio.subspan(start, length))});
  }
  return levels;
}

NoiseEstimate estimate_noise(std::span<const FrameLevel> levels) {
  std::vector<float> sorted;
  sorted.reserve(levels.size());
  for (const auto& l : levels) sorted.push_back(l.level_db);
  std::sort(sorted.begin(), sorted.end(),
            [](float a, float b) { return total_order_key(a) < total_order_key(b); });
  const float position = static_cast<float>(sorted.size() - 1) * kNoisePercentile;
  const auto index = std::min(static_cast<std::size_t>(std::floor(position)), sorted.size() - 1);
  NoiseEstimate estimate;
  estimate.noise_floor_db = sorted[index];
  estimate.speech_threshold_db = std::clamp(estimate.noise_floor_db + kThresholdAboveNoiseDb,
                                            kMinThresholdDb, kMaxThresholdDb);
  return estimate;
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
