#pragma once
// The individual steps of audio preparation, exposed so that each can be
// checked on its own. prepare_wav_for_transcription strings them together.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "audio_processing/audio_processing.h"

namespace mirvo::audio {

inline constexpr std::uint32_t kOutputRate = 16000;
inline constexpr std::uint64_t kMaxInputSeconds = 1800;
inline constexpr std::uint64_t kMaxDurationMs = kMaxInputSeconds * 1000;
inline constexpr std::size_t kFrameSamples = 320;
inline constexpr float kSilentFrameDb = -100.0f;
inline constexpr float kNoisePercentile = 0.2f;
inline constexpr float kThresholdAboveNoiseDb = 12.0f;
inline constexpr float kMinThresholdDb = -45.0f;
inline constexpr float kMaxThresholdDb = -24.0f;
inline constexpr std::uint64_t kMinSpeechSamples = 1920;
inline constexpr std::uint64_t kEdgePadding = 3200;
inline constexpr std::uint64_t kLongPause = 11200;
inline constexpr std::uint64_t kPauseKept = 2000;
inline constexpr std::uint64_t kChunkSamples = 4800000;
inline constexpr std::uint64_t kChunkOverlap = 48000;

// Linear-interpolation resampler to 16 kHz that takes its mono input in
// blocks of any size and gives exactly what resampling the whole signal at
// once would give. The input length must be known up front.
class Resampler {
 public:
  Resampler(std::uint32_t input_rate, std::uint64_t input_frames);

  // Output length for `input_frames` at `input_rate`, rounded to nearest.
  static std::uint64_t output_length(std::uint32_t input_rate, std::uint64_t input_frames);

  // Feeds the next block of input; outputs are computed as soon as both of
  // their neighbouring input samples have arrived.
  void push(std::span<const std::int16_t> block);

  // The outputs computed so far and not yet taken: a caller that streams uses them
  // after each push and clears them.
  std::vector<std::int16_t>& output() { return out_; }

  // The resampled signal. Call after the whole input has been pushed.
  std::vector<std::int16_t> finish() &&;

 private:
  std::uint32_t rate_;
  std::uint64_t input_frames_;
  std::uint64_t output_frames_;
  std::uint64_t received_ = 0;  // input frames pushed so far
  std::uint64_t next_ = 0;      // next output to compute
  std::int16_t last_ = 0;       // input sample received_ - 1
  std::vector<std::int16_t> out_;
  // p - floor(p) for outputs whose floor(p) lies in [start, end), by i * rate mod 16000.
  void fill_fractions(std::uint64_t q);
  std::vector<double> fractions_;
  std::uint64_t fraction_step_ = 0;
  std::uint64_t fraction_range_start_ = 0;
  std::uint64_t fraction_range_end_ = 0;
};

struct FrameLevel {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  float level_db = 0.0f;
};

// Level of one analysis frame in dB relative to full scale.
float frame_level_db(std::span<const std::int16_t> frame);

// Levels of the consecutive 320-sample frames of `audio` (last one shorter).
std::vector<FrameLevel> frame_levels(std::span<const std::int16_t> audio);

// frame_levels for audio that arrives in blocks: the same levels (frame k covers
// samples k * 320 to k * 320 + 320), without the frame bounds.
class FrameLevelMeter {
 public:
  void push(std::span<const std::int16_t> block);
  // The levels, the last (shorter) frame included. Call once, after the last push.
  std::vector<float> finish() &&;

 private:
  double sum_ = 0.0;
  std::size_t filled_ = 0;  // samples of the current frame so far
  std::vector<float> levels_;
};

struct NoiseEstimate {
  float noise_floor_db = 0.0f;
  float speech_threshold_db = 0.0f;
};

// 20th-percentile level and the speech threshold derived from it. `levels`
// must not be empty.
NoiseEstimate estimate_noise(std::span<const FrameLevel> levels);
NoiseEstimate estimate_noise(std::span<const float> levels);

struct SampleRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t length() const { return end - start; }
  bool operator==(const SampleRange&) const = default;
};

// Maximal runs of frames at or above the threshold.
std::vector<SampleRange> speech_segments(std::span<const FrameLevel> levels, float threshold_db);
// The same for the levels of consecutive frames of audio `length` samples long.
std::vector<SampleRange> speech_segments(std::span<const float> levels, std::uint64_t length,
                                         float threshold_db);

struct TrimPlan {
  std::vector<SampleRange> keep;  // ascending, disjoint
  std::uint64_t shortened_gaps = 0;
  std::uint64_t kept_samples = 0;
};

// Which parts of audio of `length` samples survive trimming around `segments`
// (which must not be empty).
TrimPlan plan_trim(std::span<const SampleRange> segments, std::uint64_t length);

// Moves the kept ranges to the front of `audio`, in order, and shrinks it.
void apply_trim(std::vector<std::int16_t>& audio, const TrimPlan& plan);

struct ChunkRange {
  std::uint64_t index = 0;  // from 1
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const ChunkRange&) const = default;
};

// Overlapping chunks of processed audio longer than one chunk; empty when
// the audio fits in one file.
std::vector<ChunkRange> plan_chunks(std::uint64_t length);

// prepare_wav_for_transcription with another limit on the input's length (the
// benchmark measures how the cost grows past the 30 minutes the application takes).
AudioResult<PreparedAudio> prepare_wav(const std::filesystem::path& input,
                                       std::uint64_t max_input_seconds);

}  // namespace mirvo::audio
