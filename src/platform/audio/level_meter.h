#pragma once
// The level of the most recent samples, in dBFS, for the overlay. Thread-safe: the capture
// thread adds samples, the application thread reads the level.
#include <array>
#include <cstdint>
#include <mutex>
#include <span>

namespace mirvo::linux_backend {

inline constexpr float kSilenceDb = -160.0f;

class LevelMeter {
 public:
  // 50 ms at 16 kHz: a little more than one tick of the overlay.
  static constexpr std::size_t kWindow = 800;

  void add(std::span<const std::int16_t> samples);
  // RMS of the last kWindow samples relative to full scale; kSilenceDb for digital silence
  // or before any sample.
  float power_db() const;

 private:
  mutable std::mutex mutex_;
  std::array<std::int16_t, kWindow> ring_{};
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

}  // namespace mirvo::linux_backend
