/*
 * Opens a WAV file through libsndfile, cross-checks it against the sizes its RIFF headers declare,
 * and then hands out interleaved 16-bit frames block by block. Opening does the validation, so a
 * reader that comes out of it has nonzero channels and rate and a frame count taken from the
 * declared data size. Reading counts frames against that total, which is how it tells the regular
 * end of the data from a file that stops too soon. The libsndfile handle belongs to the reader and
 * is closed with it.
 */
#include "audio_processing/wav_reader.h"

#include <sndfile.h>

#include <algorithm>
#include <string>

namespace mirvo::audio {
namespace {

constexpr const char* kZeroChannels = "unsupported WAV format: zero channels";
constexpr const char* kZeroRate = "unsupported WAV format: sample rate 0 Hz";
constexpr const char* kIncompleteFrame = "unsupported WAV format: incomplete sample frame";

// The header keeps the handle as void*, so code that includes it needs no sndfile.h; this cast
// restores the type.
SNDFILE* as_sndfile(void* handle) { return static_cast<SNDFILE*>(handle); }

std::string unsupported(const char* format, int bits) {
  return std::string("unsupported WAV format: ") + format + " " + std::to_string(bits) + "-bit";
}

// The text for a sample encoding other than 16-bit integers. Integer and
// floating-point PCM are named by kind and width; compressed encodings (which
// are neither) by libsndfile's own name.
std::string unsupported_encoding(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return unsupported("Int", 8);
    case SF_FORMAT_PCM_24: return unsupported("Int", 24);
    case SF_FORMAT_PCM_32: return unsupported("Int", 32);
    case SF_FORMAT_FLOAT: return unsupported("Float", 32);
    case SF_FORMAT_DOUBLE: return unsupported("Float", 64);
    default: break;
  }
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_SUBMASK;
  // This command takes no open file, hence the null handle. It fills in the name for the subtype
  // put in info.format; if it fails, the number itself goes into the message.
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) {
    return std::string("unsupported WAV format: ") + info.name;
  }
  return "unsupported WAV format: encoding " + std::to_string(format & SF_FORMAT_SUBMASK);
}

}  // namespace

void WavReader::SndfileCloser::operator()(void* handle) const { sf_close(as_sndfile(handle)); }

AudioResult<WavReader> WavReader::open(const std::filesystem::path& path) {
  SF_INFO info{};
  // From here the handle owns the file, so each early return below closes it.
  std::unique_ptr<void, SndfileCloser> handle(sf_open(path.c_str(), SFM_READ, &info));
  if (!handle) {
    // libsndfile refuses headers without channels or rate outright; those are
    // format problems of an otherwise readable file, not read failures.
    const RiffLayout layout = read_riff_layout(path);
    if (layout.has_format && layout.channels == 0) {
      return mirvo::Unexpected(AudioProcessingError::unsupported_format(kZeroChannels));
    }
    if (layout.has_format && layout.sample_rate == 0) {
      return mirvo::Unexpected(AudioProcessingError::unsupported_format(kZeroRate));
    }
    // With no handle to ask, a null argument makes libsndfile describe the open that just failed.
    // The header scan above does not go through libsndfile, so it leaves that error in place.
    return mirvo::Unexpected(AudioProcessingError::wav(sf_strerror(nullptr)));
  }
  // libsndfile opens many other containers too, so success alone does not prove this is a WAV
  // file. The format word packs container and sample encoding, and the masks separate them.
  const int container = info.format & SF_FORMAT_TYPEMASK;
  if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) {
    return mirvo::Unexpected(AudioProcessingError::wav("not a WAV file"));
  }
  if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
    return mirvo::Unexpected(
        AudioProcessingError::unsupported_format(unsupported_encoding(info.format)));
  }
  if (info.channels <= 0) {
    return mirvo::Unexpected(AudioProcessingError::unsupported_format(kZeroChannels));
  }
  if (info.samplerate <= 0) {
    return mirvo::Unexpected(AudioProcessingError::unsupported_format(kZeroRate));
  }

  const RiffLayout layout = read_riff_layout(path);
  if (!layout.has_data) {
    return mirvo::Unexpected(AudioProcessingError::wav("WAV file has no data chunk"));
  }
  // The subtraction is unsigned, so an offset at or past the end of the file must give 0 rather
  // than wrap to a huge count that would pass the next check.
  const std::uint64_t present =
      layout.file_size > layout.data_offset ? layout.file_size - layout.data_offset : 0;
  if (layout.data_size > present) {
    return mirvo::Unexpected(AudioProcessingError::wav(
        "unexpected end of WAV data: the data chunk declares " + std::to_string(layout.data_size) +
        " bytes but the file holds " + std::to_string(present)));
  }
  const auto channels = static_cast<std::uint64_t>(info.channels);
  // Stereo data of 10 bytes is 5 samples, and 5 % 2 = 1 leaves half a frame, which is refused; 12
  // bytes give 6 samples and 3 frames.
  const std::uint64_t samples = layout.data_size / sizeof(std::int16_t);
  if (samples % channels != 0) {
    return mirvo::Unexpected(AudioProcessingError::unsupported_format(kIncompleteFrame));
  }

  WavReader reader;
  reader.handle_ = std::move(handle);
  reader.channels_ = static_cast<std::uint16_t>(info.channels);
  reader.sample_rate_ = static_cast<std::uint32_t>(info.samplerate);
  reader.frames_ = samples / channels;
  return reader;
}

AudioResult<std::size_t> WavReader::read(std::span<std::int16_t> buffer) {
  // Whole frames that fit in the buffer, capped by what remains: 1000 values in stereo hold 500
  // frames, but with 120 left 120 are wanted. A buffer smaller than one frame gives 0, which looks
  // like the end of the data to the caller.
  const std::uint64_t wanted =
      std::min<std::uint64_t>(buffer.size() / channels_, frames_ - frames_read_);
  if (wanted == 0) return std::size_t{0};
  std::uint64_t got = 0;
  // One call may deliver fewer frames than asked for, so the loop goes on behind those already
  // stored.
  while (got < wanted) {
    const sf_count_t n = sf_readf_short(as_sndfile(handle_.get()), buffer.data() + got * channels_,
                                        static_cast<sf_count_t>(wanted - got));
    // Frames are still owed here, so a stop is a failure even when libsndfile reports no error of
    // its own.
    if (n <= 0) {
      const int error = sf_error(as_sndfile(handle_.get()));
      return mirvo::Unexpected(AudioProcessingError::wav(
          error != SF_ERR_NO_ERROR ? sf_error_number(error) : "unexpected end of WAV data"));
    }
    got += static_cast<std::uint64_t>(n);
  }
  // The position moves after the full block has arrived; a failed read leaves the count as it was,
  // although the file has advanced.
  frames_read_ += got;
  return static_cast<std::size_t>(got);
}

}  // namespace mirvo::audio
