/*
 * Keeps recent samples in a ring under a lock and computes their level on request.
 */
#include "level_meter.h"

#include <algorithm>
#include <cmath>

namespace mirvo::linux_backend {

void LevelMeter::add(std::span<const std::int16_t> samples, Instant now) {
  std::lock_guard lock(mutex_);
  // An empty block does not count as fresh audio, so the decay goes on.
  if (!samples.empty()) last_add_ = now;
  for (std::int16_t s : samples) {
    ring_[next_] = s;
    next_ = (next_ + 1) % kWindow;
  }
  count_ = std::min(kWindow, count_ + samples.size());
}

float LevelMeter::power_db(Instant now) const {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return kSilenceDb;
  double sum = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    // Walks backwards from the newest sample, skipping unfilled slots.
    const double v = ring_[(next_ + kWindow - 1 - i) % kWindow] / 32768.0;
    sum += v * v;
  }
  const double rms = std::sqrt(sum / static_cast<double>(count_));
  if (rms <= 0) return kSilenceDb;
  float db = static_cast<float>(20.0 * std::log10(rms));
  const auto age = now - last_add_;
  // At 150 ms old, the level has lost 0.1 s times 400, or 40 dB.
  if (age > kWindowDuration) {
    db -= kDecayDbPerSecond * std::chrono::duration<float>(age - kWindowDuration).count();
  }
  return std::max(kSilenceDb, db);
}

}  // namespace mirvo::linux_backend
