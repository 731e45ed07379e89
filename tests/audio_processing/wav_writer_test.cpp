/*
 * These tests cover how output files are written and named. write_mono_pcm16 replaces whatever is
 * at the path, whereas create_mono_pcm16 must make a new file and fails if the name is taken in
 * any way. temporary_path only builds a name next to the input, from its stem, a label, the
 * process id and a clock reading.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio_processing/audio_processing.h"
#include "wav_fixture.h"

namespace mirvo::audio {
namespace {

using testing::ScratchDir;

TEST(WriteMonoPcm16, WritesTheCanonicalHeaderAndLittleEndianSamples) {
  ScratchDir dir;
  // The samples include both ends of the 16-bit range and values whose two bytes differ, so
  // swapped bytes would show.
  const std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768};
  ASSERT_TRUE(write_mono_pcm16(dir / "out.wav", samples).has_value());
  const unsigned char expected[] = {
      'R',  'I',  'F', 'F', 46,   0,    0,    0,    'W',  'A', 'V', 'E',  // 36 + 10 data bytes
      'f',  'm',  't', ' ', 16,   0,    0,    0,    1,    0,   1,   0,    // PCM, mono
      0x80, 0x3e, 0,   0,   0x00, 0x7d, 0,    0,    2,    0,   16,  0,    // 16000 Hz, 32000 B/s
      'd',  'a',  't', 'a', 10,   0,    0,    0,                          //
      0,    0,    1,   0,   0xff, 0xff, 0xff, 0x7f, 0x00, 0x80};
  // The length is passed explicitly because the data contains zero bytes, at which a C string
  // would end.
  EXPECT_EQ(testing::read_bytes(dir / "out.wav"),
            std::string(reinterpret_cast<const char*>(expected), sizeof expected));

  // Truncates an existing file.
  ASSERT_TRUE(write_mono_pcm16(dir / "out.wav", {}).has_value());
  // Only the header remains; leftovers of the first write would make it 54 bytes.
  EXPECT_EQ(testing::read_bytes(dir / "out.wav").size(), 44u);
}

TEST(WriteMonoPcm16, FailureToCreateIsAWavError) {
  const auto result = write_mono_pcm16("/nonexistent-dir/x.wav", std::vector<std::int16_t>{1});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, AudioProcessingError::Kind::Wav);
  // The message has to name the path that failed.
  EXPECT_NE(result.error().message.find("/nonexistent-dir/x.wav"), std::string::npos);
}

TEST(CreateMonoPcm16, PrivateAndNeverThroughAnExistingName) {
  ScratchDir dir;
  const std::vector<std::int16_t> samples = {5, 6, 7};
  ASSERT_TRUE(create_mono_pcm16(dir / "new.wav", samples).has_value());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another user's file or a planted symbolic link at the name is left alone.
  testing::write_bytes(dir / "victim", "keep me");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link.wav").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "absent").c_str(), (dir / "dangling.wav").c_str()), 0);
  // new.wav was created above, so even the function's own output is not overwritten. The dangling
  // link is the subtle case: an ordinary create would follow it and make the file it points to,
  // which the last check rules out.
  for (const char* name : {"new.wav", "victim", "link.wav", "dangling.wav"}) {
    SCOPED_TRACE(name);
    const auto result = create_mono_pcm16(dir / name, samples);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, AudioProcessingError::Kind::Wav);
  }
  EXPECT_EQ(testing::read_bytes(dir / "victim"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(TemporaryPath, SiblingNamedAfterTheInputStem) {
  const std::string pid = std::to_string(::getpid());
  const struct {
    std::filesystem::path input;
    std::string label;
    // Only the last extension is dropped, so Voice.Memo.WAV keeps "Voice.Memo". An empty path or
    // ".." offers no usable stem and gets a fixed one, and a byte that is not valid UTF-8 becomes
    // the replacement character.
    std::string prefix;  // then "{pid}-{nanos}.wav"
  } cases[] = {
      {"/tmp/.mirvo-recording-1-2.wav", "processed", "/tmp/.mirvo-recording-1-2.processed-"},
      {"dir/Voice.Memo.WAV", "chunk-3", "dir/Voice.Memo.chunk-3-"},
      {"bare.wav", "processed", "bare.processed-"},
      {"", "processed", "mirvo-recording.processed-"},
      {"/tmp/..", "processed", "/tmp/mirvo-recording.processed-"},
      {"/tmp/bad\xff"
       "name.wav",
       "processed", "/tmp/bad\xEF\xBF\xBDname.processed-"},
  };
  for (const auto& c : cases) {
    const auto path = temporary_path(c.input, c.label).string();
    EXPECT_TRUE(testing::is_temporary_name(path, c.prefix)) << c.input << " -> " << path;
    // The shape check accepts any digits; this one requires the first number to be the id of this
    // process.
    EXPECT_EQ(path.compare(0, c.prefix.size() + pid.size() + 1, c.prefix + pid + "-"), 0) << path;
  }
  // Two calls a moment apart do not collide.
  EXPECT_NE(temporary_path("a.wav", "processed"), temporary_path("a.wav", "processed"));
}

}  // namespace
}  // namespace mirvo::audio
