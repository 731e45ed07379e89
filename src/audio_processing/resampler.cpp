#include <algorithm>
#include <cmath>
#include <utility>

#include "audio_processing/steps.h"

namespace mirvo::audio {
namespace {

// Round half away from zero, then clamp to 16 bits. `value` is a blend of two
// 16-bit samples, so it always fits an int64; its fractional part is exact.
std::int16_t round_to_sample(double value) {
  auto whole = static_cast<std::int64_t>(value);  // truncates toward zero
  const double fraction = value - static_cast<double>(whole);
  if (fraction >= 0.5) {
    ++whole;
  } else if (fraction <= -0.5) {
    --whole;
  }
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(whole, -32768, 32767));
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
      output_frames_(output_length(input_rate, input_frames)) {
  out_.reserve(output_frames_);
}

void Resampler::push(std::span<const std::int16_t> block) {
  if (block.empty()) return;
  if (rate_ == kOutputRate) {
    out_.insert(out_.end(), block.begin(), block.end());
    received_ += block.size();
    return;
  }
  const std::uint64_t base = received_;
  const std::uint64_t available = base + block.size();
  const double rate = static_cast<double>(rate_);
  // Samples before `base` are not kept; the one at base - 1 is `last_`, and
  // no output still to come needs anything earlier.
  auto sample = [&](std::uint64_t index) -> double {
    return index < base ? static_cast<double>(last_) : static_cast<double>(block[index - base]);
  };
  std::uint64_t i = out_.size();
  while (i < output_frames_) {
    const double position = static_cast<double>(i) * rate / static_cast<double>(kOutputRate);
    const auto i0 = std::min(static_cast<std::uint64_t>(position), input_frames_ - 1);
    const std::uint64_t i1 = std::min(i0 + 1, input_frames_ - 1);
    if (i1 >= available) break;
    const double s0 = sample(i0);
    const double s1 = sample(i1);
    out_.push_back(round_to_sample(s0 + (s1 - s0) * (position - static_cast<double>(i0))));
    ++i;
  }
  received_ = available;
  last_ = block.back();
}

std::vector<std::int16_t> Resampler::finish() && { return std::move(out_); }

}  // namespace mirvo::audio
