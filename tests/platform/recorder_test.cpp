// The recorder hears speech played into the virtual microphone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "audio_processing/audio_processing.h"
#include "desktop.h"
#include "platform/audio/qt_microphone.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;

class Recorder : public ::testing::Test {
 protected:
  TempDir scratch{"mirvo-recorder-test"};
  const std::filesystem::path dir = scratch.path();
};

constexpr std::uint64_t kRate = 16000;

// Runs the event loop (the recorder's audio arrives through it) until `done` holds. The
// limit only ends a failing test: Qt's connection to the sound server settles during the
// first second or so, and a capture started before that gets its first samples only then.
template <typename Done>
bool pump_until(Done done, std::chrono::milliseconds limit = 20s) {
  return wait_until(done, limit, [] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(5ms);
  });
}

// The null sink behind the virtual microphone renders in long blocks while nothing plays, so
// a new capture stream may wait up to about 1.4 s for the current block. Playing silence at
// a low latency keeps it rendering in small blocks, as a real microphone delivers audio.
std::optional<Child> low_latency_player() {
  return Child::spawn({"pacat", "--playback", "--latency-msec=10", "--raw", "/dev/zero"});
}

std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST_F(Recorder, RecordsSpeechWithARisingLevelIntoA0600WavFile) {
  const auto speech = dir / "speech.wav";
  ASSERT_EQ(run({"espeak-ng", "-v", "pt-br", "olá mundo, isto é um teste de ditado", "-w",
                 speech.string()}),
            0);
  auto feeder = low_latency_player();
  ASSERT_TRUE(feeder);
  auto microphone = linux_backend::make_qt_microphone();
  ASSERT_EQ(microphone->microphone_access(), MicrophoneAccess::Authorized);
  const auto path = dir / ".mirvo-recording-1-1.wav";

  const auto started_at = std::chrono::steady_clock::now();
  auto started = microphone->start(path);
  ASSERT_TRUE(started) << started.error();
  auto* recorder = dynamic_cast<linux_backend::QtAudioRecorder*>(started->get());
  ASSERT_NE(recorder, nullptr);

  // Counted in recorded audio, not in time: a third of a second of the quiet before the
  // speech, then the level while the speech plays, until it has risen.
  std::vector<float> before, during;
  const auto level_into = [&](std::vector<float>& into) {
    into.push_back((*started)->average_power_db());
    return false;
  };
  ASSERT_TRUE(pump_until([&] {
    return level_into(before) || recorder->samples_written() >= kRate / 3;
  })) << "no samples arrived";
  const float quiet = *std::max_element(before.begin(), before.end());
  // espeak-ng writes 16-bit mono at 22,050 Hz.
  const std::uint64_t speech_samples =
      (std::filesystem::file_size(speech) - 44) / 2 * kRate / 22050;
  const std::uint64_t played_from = recorder->samples_written();
  auto player = Child::spawn({"paplay", speech.string()});
  ASSERT_TRUE(player);
  const bool rose = pump_until([&] {
    level_into(during);
    return during.back() > quiet + 30.0f && during.back() > -40.0f;
  });
  EXPECT_EQ(player->wait(20s), 0);
  // The whole speech, and a little after it, is in the file.
  EXPECT_TRUE(pump_until(
      [&] { return recorder->samples_written() >= played_from + speech_samples + kRate / 4; }));
  const auto wall = std::chrono::steady_clock::now() - started_at;
  const auto delay = recorder->first_sample_delay();
  EXPECT_EQ((*started)->stop(), path);

  ASSERT_TRUE(delay.has_value());
  const double wall_ms = std::chrono::duration<double, std::milli>(wall).count();
  const double recorded_ms = recorder->samples_written() / 16.0;
  std::printf(
      "[ figure ] first captured sample %.1f ms after start; recorded %.0f ms of %.0f ms "
      "wall time\n",
      delay->count() / 1000.0, recorded_ms, wall_ms);

  const float loud = *std::max_element(during.begin(), during.end());
  std::printf("[ figure ] level before speech %.1f dB, loudest during speech %.1f dB\n", quiet,
              loud);
  EXPECT_TRUE(rose) << "the level never rose 30 dB above the quiet and over -40 dB";

  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GE(b.size(), 44u);
  EXPECT_EQ(b[22] | (b[23] << 8), 1);  // mono
  EXPECT_EQ(u32(b, 24), 16000u);
  EXPECT_EQ(b[34] | (b[35] << 8), 16);  // bits
  EXPECT_EQ(u32(b, 40), b.size() - 44);
  EXPECT_EQ(u32(b, 4), b.size() - 8);

  auto prepared = audio::prepare_wav_for_transcription(path);
  ASSERT_TRUE(prepared) << audio::kind_name(prepared.error().kind);
  EXPECT_GT(prepared->speech_samples, 16000u / 2);
  if (const auto* single = prepared->single(); single && !single->is_input_file) {
    std::filesystem::remove(single->path);
  }
}

TEST_F(Recorder, StartRefusesAnExistingFileOrLink) {
  auto microphone = linux_backend::make_qt_microphone();
  const auto victim = dir / "victim";
  std::ofstream(victim) << "keep";
  const auto link = dir / ".mirvo-recording-1-2.wav";
  std::filesystem::create_symlink(victim, link);
  auto started = microphone->start(link);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "AVAudioRecorder could not be initialized");
  EXPECT_EQ(std::filesystem::file_size(victim), 4u);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST_F(Recorder, EveryRecordingOfOneMicrophoneGetsItsSamples) {
  auto feeder = low_latency_player();
  ASSERT_TRUE(feeder);
  auto microphone = linux_backend::make_qt_microphone();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto path = dir / (".mirvo-recording-2-" + std::to_string(i) + ".wav");
    auto started = microphone->start(path);
    ASSERT_TRUE(started) << started.error();
    auto* recorder = dynamic_cast<linux_backend::QtAudioRecorder*>(started->get());
    ASSERT_NE(recorder, nullptr);
    // Half a second of audio reaches the file.
    EXPECT_TRUE(pump_until([&] { return recorder->samples_written() >= kRate / 2; }));
    const auto delay = recorder->first_sample_delay();
    EXPECT_EQ((*started)->stop(), path);
    ASSERT_TRUE(delay.has_value());
    std::printf("[ figure ] recording %d: first sample after %.1f ms\n", i + 1,
                delay->count() / 1000.0);
    EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * recorder->samples_written());
  }
}

}  // namespace
}  // namespace mirvo::testing
