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

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mirvo-recorder-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

// The application makes its microphone at launch. Qt's connection to the sound server
// settles during the first second or so; a capture started before that gets its first
// samples only then (measured: 0.5 to 1.5 s, against 12 to 50 ms afterwards). The null
// sink behind the virtual microphone adds delays of its own, up to a second, when it renders
// in long blocks.
std::unique_ptr<linux_backend::QtMicrophone> settled_microphone() {
  auto microphone = linux_backend::make_qt_microphone();
  std::this_thread::sleep_for(2s);
  return microphone;
}

// The null sink behind the virtual microphone renders in long blocks while nothing plays, so
// a new capture stream may wait up to about 1.4 s for the current block. Playing silence at
// a low latency keeps it rendering in small blocks, as a real microphone delivers audio.
std::optional<Child> low_latency_player() {
  return Child::spawn({"pacat", "--playback", "--latency-msec=10", "--raw", "/dev/zero"});
}

std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST_F(Recorder, RecordsSpeechWithARisingLevelIntoA0600WavFile) {
  const auto speech = dir / "speech.wav";
  ASSERT_EQ(run({"espeak-ng", "-v", "pt-br", "olá mundo, isto é um teste de ditado", "-w",
                 speech.string()}),
            0);
  auto feeder = low_latency_player();
  ASSERT_TRUE(feeder);
  auto microphone = settled_microphone();
  ASSERT_EQ(microphone->microphone_access(), MicrophoneAccess::Authorized);
  const auto path = dir / ".mirvo-recording-1-1.wav";

  const auto started_at = std::chrono::steady_clock::now();
  auto started = microphone->start(path);
  ASSERT_TRUE(started) << started.error();
  auto* recorder = dynamic_cast<linux_backend::QtAudioRecorder*>(started->get());
  ASSERT_NE(recorder, nullptr);

  // Level every 33 ms: half a second before the speech, during it, and after.
  std::vector<float> before, during;
  auto sample_levels = [&](std::vector<float>& into, std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents();
      into.push_back((*started)->average_power_db());
      std::this_thread::sleep_for(33ms);
    }
  };
  sample_levels(before, 500ms);
  auto player = Child::spawn({"paplay", speech.string()});
  ASSERT_TRUE(player);
  sample_levels(during, 1500ms);
  EXPECT_EQ(player->wait(20s), 0);
  std::this_thread::sleep_for(300ms);
  const auto wall = std::chrono::steady_clock::now() - started_at;
  const auto delay = recorder->first_sample_delay();
  EXPECT_EQ((*started)->stop(), path);

  ASSERT_TRUE(delay.has_value());
  const double wall_ms = std::chrono::duration<double, std::milli>(wall).count();
  const double recorded_ms = recorder->samples_written() / 16.0;
  std::printf("[ figure ] first captured sample %.1f ms after start; recorded %.0f ms of %.0f ms "
              "wall time\n",
              delay->count() / 1000.0, recorded_ms, wall_ms);

  const float quiet = *std::max_element(before.begin(), before.end());
  const float loud = *std::max_element(during.begin(), during.end());
  std::printf("[ figure ] level before speech %.1f dB, loudest during speech %.1f dB\n", quiet,
              loud);
  EXPECT_GT(loud, quiet + 30.0f);
  EXPECT_GT(loud, -40.0f);

  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GE(b.size(), 44u);
  EXPECT_EQ(b[22] | (b[23] << 8), 1);   // mono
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
  auto microphone = settled_microphone();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto path = dir / (".mirvo-recording-2-" + std::to_string(i) + ".wav");
    auto started = microphone->start(path);
    ASSERT_TRUE(started) << started.error();
    auto* recorder = dynamic_cast<linux_backend::QtAudioRecorder*>(started->get());
    std::this_thread::sleep_for(2500ms);
    const auto delay = recorder->first_sample_delay();
    EXPECT_EQ((*started)->stop(), path);
    ASSERT_TRUE(delay.has_value());
    std::printf("[ figure ] recording %d: first sample after %.1f ms, %.0f ms recorded in 2.5 s\n",
                i + 1, delay->count() / 1000.0, recorder->samples_written() / 16.0);
    EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * recorder->samples_written());
  }
}

}  // namespace
}  // namespace mirvo::testing
