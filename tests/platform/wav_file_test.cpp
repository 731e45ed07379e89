#include "platform/audio/wav_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/audio/level_meter.h"
#include "support/temp_dir.h"

namespace mirvo::linux_backend {
namespace {

using mirvo::testing::TempDir;

class WavFileTest : public ::testing::Test {
 protected:
  std::vector<unsigned char> bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  TempDir scratch{"mirvo-wav-test"};
  const std::filesystem::path dir = scratch.path();
};

std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST_F(WavFileTest, WritesA16kMono16BitFileWithFinishedSizesAndMode0600) {
  const auto path = dir / ".mirvo-recording-1-2.wav";
  const mode_t old = ::umask(0);  // the mode must not depend on the umask
  auto file = WavFile::create(path);
  ::umask(old);
  ASSERT_TRUE(file) << file.error();
  const std::int16_t samples[] = {0, 1, -1, 32767, -32768};
  ASSERT_TRUE(file->append(samples));
  ASSERT_TRUE(file->append(samples));
  file->finish();

  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto b = bytes(path);
  ASSERT_EQ(b.size(), 44u + 20u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(u32(b, 4), 36u + 20u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(b[20] | (b[21] << 8), 1);  // PCM
  EXPECT_EQ(b[22] | (b[23] << 8), 1);  // mono
  EXPECT_EQ(u32(b, 24), 16000u);
  EXPECT_EQ(u32(b, 28), 32000u);
  EXPECT_EQ(b[34] | (b[35] << 8), 16);  // bits
  EXPECT_EQ(u32(b, 40), 20u);
  EXPECT_EQ(b[44 + 6], 0xFF);  // 32767, little-endian
  EXPECT_EQ(b[44 + 7], 0x7F);
}

TEST_F(WavFileTest, NeverOpensAnExistingFileOrFollowsALink) {
  const auto victim = dir / "victim";
  std::ofstream(victim) << "keep";
  const auto link = dir / "link.wav";
  std::filesystem::create_symlink(victim, link);
  const auto existing = dir / "existing.wav";
  std::ofstream(existing) << "old";
  const auto dangling = dir / "dangling.wav";
  std::filesystem::create_symlink(dir / "nowhere", dangling);

  for (const auto& p : {link, existing, dangling}) {
    SCOPED_TRACE(p.string());
    EXPECT_FALSE(WavFile::create(p));
  }
  EXPECT_EQ(bytes(victim).size(), 4u);
  EXPECT_EQ(bytes(existing).size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(LevelMeter, RmsOfTheMostRecentSamplesInDbfs) {
  LevelMeter meter;
  EXPECT_EQ(meter.power_db(), kSilenceDb);
  std::vector<std::int16_t> silence(LevelMeter::kWindow, 0);
  meter.add(silence);
  EXPECT_EQ(meter.power_db(), kSilenceDb);

  // A full-scale square wave is 0 dBFS; half scale is about -6 dB.
  std::vector<std::int16_t> square(LevelMeter::kWindow);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i % 2) ? 16384 : -16384;
  meter.add(square);
  EXPECT_NEAR(meter.power_db(), -6.02f, 0.05f);

  // Only the most recent window counts: loud audio followed by a window of silence is silent.
  meter.add(silence);
  EXPECT_EQ(meter.power_db(), kSilenceDb);
}

TEST(LevelMeter, DecaysToSilenceWhenNoAudioArrives) {
  using std::chrono::milliseconds;
  LevelMeter meter;
  std::vector<std::int16_t> square(LevelMeter::kWindow);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i % 2) ? 16384 : -16384;
  const LevelMeter::Instant t0{std::chrono::seconds(100)};
  meter.add(square, t0);
  // Within one window of the last samples the level is theirs.
  EXPECT_NEAR(meter.power_db(t0 + milliseconds(50)), -6.02f, 0.05f);
  // Then it falls steadily, never rising again without new audio...
  float previous = meter.power_db(t0 + milliseconds(50));
  for (int ms = 83; ms <= 250; ms += 33) {
    const float level = meter.power_db(t0 + milliseconds(ms));
    EXPECT_LT(level, previous) << ms << " ms";
    previous = level;
  }
  // ...to what the overlay shows as silence (-60 dB and below) within a quarter second.
  EXPECT_LE(meter.power_db(t0 + milliseconds(250)), -60.0f);
  EXPECT_EQ(meter.power_db(t0 + std::chrono::seconds(10)), kSilenceDb);
  // New audio brings the level straight back.
  meter.add(square, t0 + std::chrono::seconds(10));
  EXPECT_NEAR(meter.power_db(t0 + std::chrono::seconds(10)), -6.02f, 0.05f);
}

}  // namespace
}  // namespace mirvo::linux_backend
