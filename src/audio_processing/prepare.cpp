// prepare_wav_for_transcription: read, check, convert, trim, and write.
//
// The input is read in blocks and mixed to mono and resampled as it arrives,
// so only the 16 kHz result is ever held whole (a 30-minute 44.1 kHz stereo
// recording is 318 MB of input, 58 MB at 16 kHz). Trimming then compacts that
// one buffer in place. The results are the same as converting the whole
// signal at once.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "audio_processing/audio_processing.h"
#include "audio_processing/steps.h"
#include "audio_processing/wav_reader.h"

namespace mirvo::audio {
namespace {

constexpr std::size_t kReadBlockFrames = 1 << 14;

std::uint64_t to_ms(std::uint64_t samples) { return samples * 1000 / kOutputRate; }

bool has_wav_extension(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() != 4) return false;
  return ext[0] == '.' && std::tolower(static_cast<unsigned char>(ext[1])) == 'w' &&
         std::tolower(static_cast<unsigned char>(ext[2])) == 'a' &&
         std::tolower(static_cast<unsigned char>(ext[3])) == 'v';
}

// Reads every frame, mixes each to mono (sum, then division truncating
// toward zero) and resamples to 16 kHz.
AudioResult<std::vector<std::int16_t>> read_as_16k_mono(WavReader& reader) {
  const std::size_t channels = reader.channels();
  Resampler resampler(reader.sample_rate(), reader.frames());
  std::vector<std::int16_t> interleaved(kReadBlockFrames * channels);
  std::vector<std::int16_t> mono(kReadBlockFrames);
  while (true) {
    auto got = reader.read(interleaved);
    if (!got) return mirvo::Unexpected(std::move(got).error());
    const std::size_t frames = *got;
    if (frames == 0) break;
    if (channels == 1) {
      resampler.push(std::span<const std::int16_t>(interleaved.data(), frames));
      continue;
    }
    if (channels == 2) {
      // The usual case, spelled out so the division by two is a shift.
      for (std::size_t f = 0; f < frames; ++f) {
        mono[f] = static_cast<std::int16_t>(
            (std::int32_t{interleaved[2 * f]} + std::int32_t{interleaved[2 * f + 1]}) / 2);
      }
    } else {
      const auto divisor = static_cast<std::int32_t>(channels);
      for (std::size_t f = 0; f < frames; ++f) {
        const std::int16_t* frame = interleaved.data() + f * channels;
        std::int32_t sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
        mono[f] = static_cast<std::int16_t>(sum / divisor);
      }
    }
    resampler.push(std::span<const std::int16_t>(mono.data(), frames));
  }
  return std::move(resampler).finish();
}

}  // namespace

AudioResult<PreparedAudio> prepare_wav_for_transcription(const std::filesystem::path& input) {
  auto opened = WavReader::open(input);
  if (!opened) return mirvo::Unexpected(std::move(opened).error());
  WavReader reader = std::move(opened).value();

  const std::uint32_t rate = reader.sample_rate();
  const std::uint16_t channels = reader.channels();
  const std::uint64_t input_frames = reader.frames();
  // Checked from the header, so an over-long recording is never converted.
  if (input_frames > std::uint64_t{rate} * kMaxInputSeconds) {
    return mirvo::Unexpected(
        AudioProcessingError::too_long(input_frames * 1000 / rate, kMaxDurationMs));
  }

  auto converted = read_as_16k_mono(reader);
  if (!converted) return mirvo::Unexpected(std::move(converted).error());
  reader = WavReader{};  // close the file before the analysis
  std::vector<std::int16_t> audio = std::move(converted).value();
  const std::uint64_t converted_length = audio.size();

  PreparedAudio prepared;
  prepared.input_samples = input_frames;
  prepared.input_duration_ms = input_frames * 1000 / rate;
  prepared.sample_rate = kOutputRate;
  prepared.channels = channels;

  const std::vector<FrameLevel> levels = frame_levels(audio);
  if (levels.empty()) return mirvo::Unexpected(AudioProcessingError::no_speech());
  const NoiseEstimate noise = estimate_noise(levels);
  prepared.noise_floor_db = noise.noise_floor_db;
  prepared.speech_threshold_db = noise.speech_threshold_db;

  const std::vector<SampleRange> segments = speech_segments(levels, noise.speech_threshold_db);
  for (const auto& s : segments) prepared.speech_samples += s.length();
  prepared.speech_segments = segments.size();
  if (prepared.speech_samples < kMinSpeechSamples) {
    return mirvo::Unexpected(AudioProcessingError::no_speech());
  }

  const TrimPlan plan = plan_trim(segments, audio.size());
  apply_trim(audio, plan);
  prepared.shortened_gaps = plan.shortened_gaps;
  prepared.processed_samples = audio.size();

  const std::vector<ChunkRange> chunk_ranges = plan_chunks(audio.size());
  if (!chunk_ranges.empty()) {
    PreparedAudio::Chunked chunked;
    chunked.processed_duration_ms = to_ms(audio.size());
    for (const auto& range : chunk_ranges) {
      AudioChunk chunk;
      chunk.path = temporary_path(input, "chunk-" + std::to_string(range.index));
      chunk.index = range.index;
      chunk.start_ms = to_ms(range.start);
      chunk.end_ms = to_ms(range.end);
      const std::span<const std::int16_t> samples(audio.data() + range.start,
                                                  range.end - range.start);
      auto written = create_mono_pcm16(chunk.path, samples);
      if (!written) return mirvo::Unexpected(written.error());
      chunked.chunks.push_back(std::move(chunk));
    }
    prepared.form = std::move(chunked);
    return prepared;
  }

  // Ranges kept by trimming are disjoint and ascending, so an unchanged
  // length means every sample stayed where it was.
  const bool untouched = rate == kOutputRate && channels == 1 && audio.size() == converted_length;
  if (untouched && has_wav_extension(input)) {
    prepared.form = PreparedAudio::Single{input, true};
    return prepared;
  }
  PreparedAudio::Single single{temporary_path(input, "processed"), false};
  auto written = create_mono_pcm16(single.path, audio);
  if (!written) return mirvo::Unexpected(written.error());
  prepared.form = std::move(single);
  return prepared;
}

}  // namespace mirvo::audio
