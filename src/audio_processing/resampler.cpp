#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Two doubles per instruction (SSE2 is part of every x86-64): the same multiply, add,
// truncation and comparisons as round_to_sample, and the saturating pack is the clamp.
// Returns how many outputs it wrote (a multiple of four).
std::size_t blend_four_at_a_time(const double* first, const double* rise, const double* fraction,
                                 std::size_t n, std::int16_t* dst) {
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d minus_half = _mm_set1_pd(-0.5);
  auto two = [&](std::size_t k) {
    const __m128d value = _mm_add_pd(
        _mm_loadu_pd(first + k), _mm_mul_pd(_mm_loadu_pd(rise + k), _mm_loadu_pd(fraction + k)));
    const __m128i whole = _mm_cvttpd_epi32(value);  // toward zero, in the low two lanes
    const __m128d part = _mm_sub_pd(value, _mm_cvtepi32_pd(whole));
    // All-ones (-1) where the part reaches a half: subtract it to add one.
    const __m128i up =
        _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpge_pd(part, half)), _MM_SHUFFLE(3, 3, 2, 0));
    const __m128i down = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmple_pd(part, minus_half)),
                                           _MM_SHUFFLE(3, 3, 2, 0));
    return _mm_add_epi32(_mm_sub_epi32(whole, up), down);
  };
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128i four = _mm_unpacklo_epi64(two(k), two(k + 2));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k), _mm_packs_epi32(four, four));
  }
  return k;
}
#endif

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
    const std::size_t at = out_.size();
    out_.resize(at + (fast_end - i));
    std::int16_t* dst = out_.data() + at;
    // i * rate = q * 16000 + r, stepped along without dividing: q is floor(p) and
    // the fraction p - q comes from the table of the power-of-two range q is in.
    if (fraction_step_ == 0) {
      fraction_step_ = std::gcd(rate_, kOutputRate);
      fractions_.resize(kOutputRate / fraction_step_);
    }
    // r is a multiple of the step: count it in steps, j = r / step, below `period`.
    const std::uint64_t period = kOutputRate / fraction_step_;
    const std::uint64_t step_q = rate_ / kOutputRate;
    const std::uint64_t step_j = rate_ % kOutputRate / fraction_step_;
    std::uint64_t q = i * rate_ / kOutputRate;
    std::uint64_t j = i * rate_ % kOutputRate / fraction_step_;
    // In batches: first the positions (a serial walk), then the blends and the
    // rounding, which do not depend on one another and so can run side by side.
    constexpr std::size_t kBatch = 256;
    double first[kBatch], rise[kBatch], fraction[kBatch];
    while (i < fast_end) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, fast_end - i));
      for (std::size_t k = 0; k < n; ++k) {
        if (q >= fraction_range_end_ || q < fraction_range_start_) {
          if (q == 0) {
            fraction[k] = static_cast<double>(i + k) * rate / static_cast<double>(kOutputRate);
          } else {
            fill_fractions(q);
            fraction[k] = fractions_[j];
          }
        } else {
          fraction[k] = fractions_[j];
        }
        const std::int32_t s0 = samples[q - base];
        const std::int32_t s1 = samples[q - base + 1];
        first[k] = s0;
        rise[k] = s1 - s0;  // exact, as the difference of the two as doubles is
        q += step_q;
        j += step_j;
        if (j >= period) {
          j -= period;
          ++q;
        }
      }
      std::size_t k = 0;
#if defined(__SSE2__)
      k = blend_four_at_a_time(first, rise, fraction, n, dst);
#endif
      for (; k < n; ++k) {
        const double value = first[k] + rise[k] * fraction[k];
        // Round half away from zero, then clamp (|value| <= 32768, so int32 holds it).
        const auto whole = static_cast<std::int32_t>(value);
        const double part = value - static_cast<double>(whole);
        const std::int32_t rounded = whole + static_cast<std::int32_t>(part >= 0.5) -
                                     static_cast<std::int32_t>(part <= -0.5);
        dst[k] = static_cast<std::int16_t>(std::clamp(rounded, -32768, 32767));
      }
      dst += n;
      i += n;
    }
  }
  while (i < output_frames_ && careful()) {
  }
  next_ = i;
  received_ = available;
  last_ = block.back();
}

// For q in [2^k, 2^(k+1)) the position p = (q * 16000 + r) / 16000, rounded to a
// double, is q plus r / 16000 rounded to the spacing of doubles in that range (q is
// on that grid, and r / 16000 is never exactly halfway between two of its points),
// so p - q depends only on r and k. The table holds it for every r the rate can give
// (the multiples of gcd(rate, 16000)), computed the way the position itself is.
void Resampler::fill_fractions(std::uint64_t q) {
  const std::uint64_t start = std::bit_floor(q);
  for (std::size_t k = 0; k < fractions_.size(); ++k) {
    const std::uint64_t n = start * kOutputRate + k * fraction_step_;
    fractions_[k] =
        static_cast<double>(n) / static_cast<double>(kOutputRate) - static_cast<double>(start);
  }
  fraction_range_start_ = start;
  fraction_range_end_ = start * 2;
}

std::vector<std::int16_t> Resampler::finish() && { return std::move(out_); }

}  // namespace mirvo::audio
