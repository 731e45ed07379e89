// prepare_wav_for_transcription: read, check, convert, trim, and write.
//
// Two passes. The first reads the input in blocks, mixes each to mono, resamples it
// to 16 kHz, measures the frame levels as the samples arrive and puts the 16 kHz
// samples aside in a temporary file. The second writes the kept ranges of that file
// to the output. Memory therefore stays the same whatever the recording's length
// (only the frame levels, 4 bytes per 20 ms, grow with it), and the results are the
// same as converting and analysing the whole signal at once.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "audio_processing/audio_processing.h"
#include "audio_processing/sample_store.h"
#include "audio_processing/steps.h"
#include "audio_processing/wav_reader.h"

namespace mirvo::audio {
namespace {

constexpr std::size_t kReadBlockFrames = 1 << 15;
constexpr std::size_t kCopyBlockSamples = 1 << 15;

std::uint64_t to_ms(std::uint64_t samples) { return samples * 1000 / kOutputRate; }

bool has_wav_extension(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() != 4) return false;
  return ext[0] == '.' && std::tolower(static_cast<unsigned char>(ext[1])) == 'w' &&
         std::tolower(static_cast<unsigned char>(ext[2])) == 'a' &&
         std::tolower(static_cast<unsigned char>(ext[3])) == 'v';
}

// Mixes interleaved frames to mono: sum, then division truncating toward zero.
void mix_to_mono(const std::int16_t* interleaved, std::size_t frames, std::size_t channels,
                 std::int16_t* mono) {
  if (channels == 2) {
    // The usual case, spelled out so the division by two is a shift.
    for (std::size_t f = 0; f < frames; ++f) {
      mono[f] = static_cast<std::int16_t>(
          (std::int32_t{interleaved[2 * f]} + std::int32_t{interleaved[2 * f + 1]}) / 2);
    }
    return;
  }
  const auto divisor = static_cast<std::int32_t>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::int16_t* frame = interleaved + f * channels;
    std::int32_t sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
    mono[f] = static_cast<std::int16_t>(sum / divisor);
  }
}

// First pass: every frame read, mixed, resampled to 16 kHz, measured and stored.
AudioResult<std::vector<float>> convert_and_measure(WavReader& reader, SampleStore& store) {
  const std::size_t channels = reader.channels();
  Resampler resampler(reader.sample_rate(), reader.frames());
  FrameLevelMeter meter;
  std::vector<std::int16_t> interleaved(kReadBlockFrames * channels);
  std::vector<std::int16_t> mono(channels == 1 ? 0 : kReadBlockFrames);
  while (true) {
    auto got = reader.read(interleaved);
    if (!got) return mirvo::Unexpected(std::move(got).error());
    const std::size_t frames = *got;
    if (frames == 0) break;
    if (channels == 1) {
      resampler.push(std::span<const std::int16_t>(interleaved.data(), frames));
    } else {
      mix_to_mono(interleaved.data(), frames, channels, mono.data());
      resampler.push(std::span<const std::int16_t>(mono.data(), frames));
    }
    std::vector<std::int16_t>& out = resampler.output();
    meter.push(out);
    if (auto stored = store.append(out); !stored) return mirvo::Unexpected(stored.error());
    out.clear();
  }
  return std::move(meter).finish();
}

// The processed audio [from, to) (positions after trimming), read from the kept
// ranges of the store block by block.
SampleSource processed_range(const SampleStore& store, const TrimPlan& plan, std::uint64_t from,
                             std::uint64_t to) {
  struct State {
    std::size_t range = 0;       // kept range holding position `at`
    std::uint64_t range_at = 0;  // processed position where that range begins
    std::uint64_t at = 0;
    std::vector<std::int16_t> buffer;
  };
  auto state = std::make_shared<State>();
  state->at = from;
  state->buffer.resize(kCopyBlockSamples);
  return [&store, &plan, to, state]() -> AudioResult<std::span<const std::int16_t>> {
    State& st = *state;
    if (st.at >= to) return std::span<const std::int16_t>{};
    while (st.range < plan.keep.size() && st.range_at + plan.keep[st.range].length() <= st.at) {
      st.range_at += plan.keep[st.range].length();
      ++st.range;
    }
    if (st.range == plan.keep.size()) return std::span<const std::int16_t>{};
    const SampleRange& r = plan.keep[st.range];
    const std::uint64_t offset = st.at - st.range_at;
    const std::uint64_t count = std::min<std::uint64_t>(
        {r.length() - offset, to - st.at, static_cast<std::uint64_t>(st.buffer.size())});
    const std::span<std::int16_t> out(st.buffer.data(), static_cast<std::size_t>(count));
    if (auto read = store.read(r.start + offset, out); !read) {
      return mirvo::Unexpected(read.error());
    }
    st.at += count;
    return std::span<const std::int16_t>(out);
  };
}

}  // namespace

AudioResult<PreparedAudio> prepare_wav_for_transcription(const std::filesystem::path& input) {
  return prepare_wav(input, kMaxInputSeconds);
}

AudioResult<PreparedAudio> prepare_wav(const std::filesystem::path& input,
                                       std::uint64_t max_input_seconds) {
  auto opened = WavReader::open(input);
  if (!opened) return mirvo::Unexpected(std::move(opened).error());
  WavReader reader = std::move(opened).value();

  const std::uint32_t rate = reader.sample_rate();
  const std::uint16_t channels = reader.channels();
  const std::uint64_t input_frames = reader.frames();
  // Checked from the header, so an over-long recording is never converted.
  if (input_frames > std::uint64_t{rate} * max_input_seconds) {
    return mirvo::Unexpected(
        AudioProcessingError::too_long(input_frames * 1000 / rate, max_input_seconds * 1000));
  }

  SampleStore store(input);
  auto measured = convert_and_measure(reader, store);
  if (!measured) return mirvo::Unexpected(std::move(measured).error());
  reader = WavReader{};  // close the file before the analysis
  const std::vector<float> levels = std::move(measured).value();
  const std::uint64_t converted_length = store.size();

  PreparedAudio prepared;
  prepared.input_samples = input_frames;
  prepared.input_duration_ms = input_frames * 1000 / rate;
  prepared.sample_rate = kOutputRate;
  prepared.channels = channels;

  if (levels.empty()) return mirvo::Unexpected(AudioProcessingError::no_speech());
  const NoiseEstimate noise = estimate_noise(std::span<const float>(levels));
  prepared.noise_floor_db = noise.noise_floor_db;
  prepared.speech_threshold_db = noise.speech_threshold_db;

  const std::vector<SampleRange> segments =
      speech_segments(std::span<const float>(levels), converted_length, noise.speech_threshold_db);
  for (const auto& s : segments) prepared.speech_samples += s.length();
  prepared.speech_segments = segments.size();
  if (prepared.speech_samples < kMinSpeechSamples) {
    return mirvo::Unexpected(AudioProcessingError::no_speech());
  }

  const TrimPlan plan = plan_trim(segments, converted_length);
  const std::uint64_t processed = plan.kept_samples;
  prepared.shortened_gaps = plan.shortened_gaps;
  prepared.processed_samples = processed;

  const std::vector<ChunkRange> chunk_ranges = plan_chunks(processed);
  if (!chunk_ranges.empty()) {
    PreparedAudio::Chunked chunked;
    chunked.processed_duration_ms = to_ms(processed);
    for (const auto& range : chunk_ranges) {
      AudioChunk chunk;
      chunk.path = temporary_path(input, "chunk-" + std::to_string(range.index));
      chunk.index = range.index;
      chunk.start_ms = to_ms(range.start);
      chunk.end_ms = to_ms(range.end);
      auto written = create_mono_pcm16(chunk.path, range.end - range.start,
                                       processed_range(store, plan, range.start, range.end));
      if (!written) return mirvo::Unexpected(written.error());
      chunked.chunks.push_back(std::move(chunk));
    }
    prepared.form = std::move(chunked);
    return prepared;
  }

  // Ranges kept by trimming are disjoint and ascending, so an unchanged
  // length means every sample stayed where it was.
  const bool untouched = rate == kOutputRate && channels == 1 && processed == converted_length;
  if (untouched && has_wav_extension(input)) {
    prepared.form = PreparedAudio::Single{input, true};
    return prepared;
  }
  PreparedAudio::Single single{temporary_path(input, "processed"), false};
  auto written =
      create_mono_pcm16(single.path, processed, processed_range(store, plan, 0, processed));
  if (!written) return mirvo::Unexpected(written.error());
  prepared.form = std::move(single);
  return prepared;
}

}  // namespace mirvo::audio
