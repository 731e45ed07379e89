#pragma once
// The microphone through Qt Multimedia (PulseAudio or PipeWire underneath): the default
// input at 16 kHz mono 16-bit, written to a WAV file. Capture runs on a thread of its own
// with its own event loop, so a busy application thread never loses audio.
// A QCoreApplication must exist.
#include <chrono>
#include <memory>
#include <optional>

#include "core/platform.h"

namespace mirvo::linux_backend {

class QtAudioRecorder : public AudioRecorder {
 public:
  // How long after `start` the first captured samples arrived; none before they did.
  virtual std::optional<std::chrono::microseconds> first_sample_delay() const = 0;
  // Samples written to the file so far.
  virtual std::uint64_t samples_written() const = 0;
};

class QtMicrophone : public Microphone {
 public:
  // The recorder is a QtAudioRecorder.
  Result<std::unique_ptr<AudioRecorder>> start(const std::filesystem::path& path) override = 0;
  // Authorized when a capture device exists. Linux has no microphone permission; a machine
  // without any capture device is reported as Denied, so the user is told the microphone
  // is unavailable before a dictation starts rather than when it fails.
  MicrophoneAccess microphone_access() override = 0;
};

std::unique_ptr<QtMicrophone> make_qt_microphone();

}  // namespace mirvo::linux_backend
