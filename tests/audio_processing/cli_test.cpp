// The `mirvo prepare` and `mirvo merge` subcommands, run as a user would.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/child_process.h"
#include "wav_fixture.h"

namespace mirvo::audio {
namespace {

using testing::ScratchDir;

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs the tool with arguments split at spaces (scratch paths without spaces only); its
// standard error is not looked at.
Outcome run_mirvo(const std::string& arguments) {
  std::vector<std::string> argv = {MIRVO_CLI_PATH};
  std::istringstream words(arguments);
  for (std::string word; words >> word;) argv.push_back(word);
  mirvo::testing::ChildProcess child(argv);
  Outcome run;
  // A child that yields no exit status within 60 seconds is recorded as -1, which equals none of
  // the statuses 0, 1 and 2 expected below.
  run.status = child.wait(std::chrono::seconds(60)).value_or(-1);
  run.out = child.out();
  return run;
}

TEST(MirvoPrepare, PrintsTheResultAsJsonAndKeepsTheFile) {
  ScratchDir dir;
  std::vector<std::int16_t> s;
  testing::append_silence(s, 16000);
  testing::append_tone(s, 16000, 8000);
  testing::append_silence(s, 16000);
  // The 40000 samples at 16 kHz are written as 48 kHz stereo. Each value fills three whole frames,
  // so mixing down and reducing the rate can give back exactly the same samples.
  testing::write_pcm16(dir / "in.wav", 48000, 2, [&] {
    std::vector<std::int16_t> stereo48;
    for (std::int16_t v : s) stereo48.insert(stereo48.end(), 6, v);  // 3 frames of 2 channels
    return stereo48;
  }());

  const Outcome run = run_mirvo("prepare " + (dir / "in.wav").string());
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["form"], "single");
  EXPECT_EQ(json["is_input_file"], false);
  // Frames are counted, not single channel values: 40000 * 3 = 120000, and 120000 / 48000 Hz gives
  // the 2500 ms below.
  EXPECT_EQ(json["input_samples"], 40000 * 3);
  // The 8000 samples of tone keep 3200 samples of silence on each side, 200 ms at 16 kHz.
  EXPECT_EQ(json["processed_samples"], 3200 + 8000 + 3200);
  EXPECT_EQ(json["input_duration_ms"], 2500);
  EXPECT_EQ(json["speech_samples"], 8000);
  EXPECT_EQ(json["speech_segments"], 1);
  EXPECT_EQ(json["shortened_gaps"], 0);
  EXPECT_EQ(json["sample_rate"], 16000);
  EXPECT_EQ(json["noise_floor_db"], -100.0);
  EXPECT_EQ(json["speech_threshold_db"], -45.0);
  EXPECT_EQ(json["channels"], 2);
  const std::string path = json["path"];
  // Samples 12800 up to 27200 of the mono signal, 14400 in all, so the header announces 28800
  // bytes of data.
  const std::vector<std::int16_t> kept(s.begin() + 16000 - 3200, s.begin() + 24000 + 3200);
  EXPECT_EQ(testing::read_bytes(path),
            testing::wav_header({}, static_cast<std::uint32_t>(kept.size() * 2)) +
                testing::pcm16_bytes(kept));
}

TEST(MirvoPrepare, FailuresAndUsage) {
  ScratchDir dir;
  testing::WavLayout float_layout;
  // Tag 3 marks IEEE float samples, hence "Float 32-bit" in the expected error.
  float_layout.format_tag = 3;
  float_layout.bits = 32;
  testing::write_wav(dir / "float.wav", float_layout, std::string(8, '\0'));
  testing::write_pcm16(dir / "quiet.wav", 16000, 1, std::vector<std::int16_t>(16000, 0));

  const struct {
    std::string file;
    const char* error;
    const char* kind;
  } cases[] = {
      {"float.wav", "unsupported WAV format: Float 32-bit", "UnsupportedFormat"},
      {"quiet.wav", "no speech detected", "NoSpeech"},
  };
  for (const auto& c : cases) {
    const Outcome run = run_mirvo("prepare " + (dir / c.file).string());
    EXPECT_EQ(run.status, 1);
    const auto json = nlohmann::json::parse(run.out);
    // The whole object is compared, so an extra key beside error and kind fails the test too.
    EXPECT_EQ(json, (nlohmann::json{{"error", c.error}, {"kind", c.kind}})) << run.out;
  }
  const Outcome missing = run_mirvo("prepare " + (dir / "missing.wav").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(nlohmann::json::parse(missing.out)["kind"], "Wav");

  // A wrong number of arguments gives status 2 and an empty standard output, while a failed
  // preparation gives 1 and prints JSON.
  for (const char* usage : {"prepare", "prepare a.wav b.wav", "merge"}) {
    const Outcome run = run_mirvo(usage);
    EXPECT_EQ(run.status, 2) << usage;
    EXPECT_EQ(run.out, "") << usage;
  }
}

TEST(MirvoMerge, WritesTheMergedTextExactly) {
  ScratchDir dir;
  testing::write_bytes(dir / "1.txt", "we will meet at the station tomorrow morning.\n");
  testing::write_bytes(dir / "2.txt", "At the station tomorrow morning, bring the tickets.\n");
  testing::write_bytes(dir / "3.txt", "Something else entirely.");
  const Outcome run = run_mirvo("merge " + (dir / "1.txt").string() + " " +
                                (dir / "2.txt").string() + " " + (dir / "3.txt").string());
  EXPECT_EQ(run.status, 0);
  // The second file repeats the last five words of the first, so only "bring the tickets." is
  // added, after one space. The third shares nothing and follows a blank line. The newlines ending
  // the files are trimmed, and none is added at the end.
  EXPECT_EQ(run.out,
            "we will meet at the station tomorrow morning. bring the tickets.\n\n"
            "Something else entirely.");

  const Outcome unreadable = run_mirvo("merge " + (dir / "nope.txt").string());
  EXPECT_NE(unreadable.status, 0);
  EXPECT_EQ(unreadable.out, "");
}

}  // namespace
}  // namespace mirvo::audio
