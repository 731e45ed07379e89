#include <algorithm>
#include <cstdint>
#include <cmath>
#include <utility>

#include "audio_processing/steps.h"

namespace mirvo::audio {
namespace {

// Round half away from zero, then clamp to 16 bits. `value` is a blend of two
// 16-bit samples, so it always fits an int64; its fractional part is exact.
[[gnu::always_inline]] inline std::int16_t round_to_sample(double value) {
  const auto whole = static_cast<std::int64_t>(value);  // truncates toward zero
  const double fraction = value - static_cast<double>(whole);
  // Without branches: rounding up or down is a coin toss for real audio, and
  // a mispredicted branch per sample costs more than the arithmetic.
  const std::int64_t rounded = whole + static_cast<std::int64_t>(fraction >= 0.5) -
                               static_cast<std::int64_t>(fraction <= -0.5);
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(rounded, -32768, 32767));
}

}  // namespace

std::uint64_t Resampler::output_length(std::uint32_t input_rate, std::uint64_t input_frames) {
  if (input_frames == 0) return 0;
  if (input_rate == kOutputRate) return input_frames;
  return (input_frames * kOutputRate + input_rate / 2) / input_rate;
}

Resampler::Resampler(std::uint32_t input_rate, std::uint64_t input_frames)
    : rate_(input_rate),
      input_frames_(input_frames),
      output_frames_(output_length(input_rate, input_frames)) {}

void Resampler::push(std::span<const std::int16_t> block) {
  // Anything past the announced length is not part of the signal.
  block = block.first(std::min<std::uint64_t>(block.size(), input_frames_ - received_));
  if (block.empty()) return;
  if (rate_ == kOutputRate) {
    out_.insert(out_.end(), block.begin(), block.end());
    received_ += block.size();
    return;
  }
  const std::uint64_t base = received_;
  const std::uint64_t available = base + block.size();
  const double rate = static_cast<double>(rate_);
  std::uint64_t i = next_;

  // One output: position p = i * rate / 16000, blend of the samples at
  // floor(p) and the one after it (the last sample repeats at the end).
  // Samples before `base` are not kept; the one at base - 1 is `last_`, and no
  // output still to come needs anything earlier.
  auto careful = [&]() -> bool {
    const double position = static_cast<double>(i) * rate / static_cast<double>(kOutputRate);
    const auto i0 = std::min(static_cast<std::uint64_t>(position), input_frames_ - 1);
    const std::uint64_t i1 = std::min(i0 + 1, input_frames_ - 1);
    if (i1 >= available) return false;
    const double s0 = i0 < base ? last_ : block[i0 - base];
    const double s1 = i1 < base ? last_ : block[i1 - base];
    out_.push_back(round_to_sample(s0 + (s1 - s0) * (position - static_cast<double>(i0))));
    ++i;
    return true;
  };
  // The outputs that still need the sample before this block.
  while (i < output_frames_ && static_cast<double>(i) * rate / kOutputRate < base && careful()) {
  }

  // Outputs whose two samples both lie in this block: i * rate < (available -
  // 1) * 16000 in exact arithmetic. One fewer than that bound is taken here so
  // that rounding of the position can never reach past the block; the
  // careful loop below finishes the rest.
  std::uint64_t fast_end = ((available - 1) * kOutputRate + rate_ - 1) / rate_;
  fast_end = std::min(fast_end > 0 ? fast_end - 1 : 0, output_frames_);
  if (i < fast_end) {
    const std::int16_t* samples = block.data();
    const auto first = static_cast<std::int64_t>(base);
    const std::size_t at = out_.size();
    out_.resize(at + (fast_end - i));
    std::int16_t* dst = out_.data() + at;
    for (; i < fast_end; ++i) {
      const double position = static_cast<double>(i) * rate / static_cast<double>(kOutputRate);
      const auto i0 = static_cast<std::int64_t>(position);
      const double s0 = samples[i0 - first];
      const double s1 = samples[i0 - first + 1];
      *dst++ = round_to_sample(s0 + (s1 - s0) * (position - static_cast<double>(i0)));
    }
  }
  while (i < output_frames_ && careful()) {
  }
  next_ = i;
  received_ = available;
  last_ = block.back();
}

std::vector<std::int16_t> Resampler::finish() && {
  return std::move(out_);
}

}  // namespace mirvo::audio
