#pragma once
// The level of the most recent samples, in dBFS, for the overlay. Thread-safe: the capture
// thread adds samples, the application thread reads the level.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>

namespace mirvo::linux_backend {

inline constexpr float kSilenceDb = -160.0f;

class LevelMeter {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // 50 ms at 16 kHz: a little more than one tick of the overlay.
  static constexpr std::size_t kWindow = 800;
  static constexpr auto kWindowDuration = std::chrono::milliseconds(50);
  // When audio stops arriving (a stalled or unplugged source), the last window's level
  // falls this fast once it is older than one window, down to silence.
  static constexpr float kDecayDbPerSecond = 400.0f;

  void add(std::span<const std::int16_t> samples, Instant now = std::chrono::steady_clock::now());
  // RMS of the last kWindow samples relative to full scale, decayed by the time since they
  // arrived; kSilenceDb for digital silence or before any sample.
  float power_db(Instant now = std::chrono::steady_clock::now()) const;

 private:
  mutable std::mutex mutex_;
  std::array<std::int16_t, kWindow> ring_{};
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  Instant last_add_{};
};

}  // namespace mirvo::linux_backend
