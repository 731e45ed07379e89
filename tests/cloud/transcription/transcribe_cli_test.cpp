// `mirvo transcribe` end to end: the real binary against a stand-in platform on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform_stub.h"
#include "support/child_process.h"

namespace mirvo::cloud {
namespace {

using testing::PlatformStub;
using testing::TempDir;
using testing::Upload;

// The initial -1 is also what a run without an exit status reports, and it matches none of the
// statuses 0 to 3 that the tests expect.
struct CliRun {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Runs the tool with TMPDIR pointing at `tmp`, so its private copy and every file derived
// from it land where the test can see them.
CliRun run_cli(const std::vector<std::string>& args, const std::filesystem::path& tmp) {
  std::vector<std::string> argv = {MIRVO_CLI_PATH, "transcribe"};
  argv.insert(argv.end(), args.begin(), args.end());
  mirvo::testing::ChildProcess child(argv,
                                     mirvo::testing::Environment{{{"TMPDIR", tmp.string()}}, {}});
  EXPECT_EQ(child.error(), "");
  CliRun run;
  // A tool that hangs turns into a failed expectation after 60 seconds instead of blocking the
  // whole suite.
  run.exit_status = child.wait(std::chrono::seconds(60)).value_or(-1);
  run.out = child.out();
  run.err = child.err();
  return run;
}

// The second text starts with a space because pieces are joined without a separator: "Olá" and "
// mundo" must print as "Olá mundo".
const std::string kTwoPieces =
    "event: transcription\ndata: {}\n\n"
    "event: delta\ndata: {\"text\":\"Olá\"}\n\n"
    "event: delta\ndata: {\"text\":\" mundo\"}\n\n"
    "event: done\ndata: {}\n\n";

// Each test gets its own stub platform, work directory and saved configuration. The tool is a
// separate process, so the test sees its effects only through exit status, output, the files under
// `work` and the uploads recorded by the stub.
class TranscribeCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory must exist before the tool starts. It is kept apart from the input and the
    // configuration so that "nothing left behind" can be checked as an empty directory.
    std::filesystem::create_directories(tmp());
    input = work.path() / "ditado.wav";
    testing::write_wav(input, 16000, 1, testing::tone(16000, 1.0));
    input_bytes = testing::read_bytes(input);
    config_file = work.path() / "config.json";
    config = AppConfig::defaults();
    // The .invalid domain is reserved and never resolves, so a run can only succeed through the
    // loopback addresses stored in the session.
    config.platform_url = "http://platform.invalid";
    config.auth = testing::session_for(platform.server, 0);  // expired: the run refreshes it
    ASSERT_TRUE(config.save(config_file).has_value());
    platform.answer_with([this](const Upload&, std::size_t, httplib::Response& res) {
      res.status = status.load();
      res.set_content(kTwoPieces, "text/event-stream");
    });
  }

  std::filesystem::path tmp() const { return work.path() / "tmp"; }
  CliRun run(std::vector<std::string> args) { return run_cli(args, tmp()); }

  // The refreshed session as the stub hands it out, with the expiry the tool stored.
  AuthConfig refreshed_session(std::int64_t expires_at) const {
    AuthConfig a = *config.auth;
    a.access_token = "access-2";
    a.refresh_token = "refresh-2";
    a.expires_at = expires_at;
    return a;
  }

  PlatformStub platform;
  TempDir work;
  std::filesystem::path input;
  std::string input_bytes;
  std::filesystem::path config_file;
  AppConfig config;
  // Set by the test between runs, read by the stub's server thread.
  std::atomic<int> status{200};
};

// Follows one plain run through all its effects: joined text on stdout, nothing on stderr, the
// refreshed session written back to the configuration, and the input left untouched.
TEST_F(TranscribeCli, PrintsTheTextSavesTheRefreshedSessionAndKeepsTheInput) {
  CliRun r = run({input.string(), "--config", config_file.string()});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Olá mundo\n");
  EXPECT_EQ(r.err, "");

  auto saved = AppConfig::load(config_file);
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(saved->auth.has_value());
  AppConfig expected = config;
  // The new expiry depends on the clock during the run, so it is taken from the saved file and
  // only checked to lie in the future. Every other field has to match the prediction.
  expected.auth = refreshed_session(saved->auth->expires_at);
  EXPECT_GT(saved->auth->expires_at, unix_now());
  // Byte for byte what the app itself writes for that configuration.
  const auto reference = work.path() / "reference.json";
  ASSERT_TRUE(expected.save(reference).has_value());
  EXPECT_EQ(testing::read_bytes(config_file), testing::read_bytes(reference));

  EXPECT_EQ(testing::read_bytes(input), input_bytes);
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));
  const auto uploads = platform.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // The one-second 16 kHz mono input needs no conversion, so the uploaded part must equal the file
  // byte for byte.
  EXPECT_EQ(testing::find_item(uploads[0].form, "audio")->content, input_bytes);
}

// The five lines are the refreshed session, the start of transcription, the two pieces of text and
// the end. Pieces stay separate here, unlike in the plain output, where they are joined.
TEST_F(TranscribeCli, EventsModeWritesOneJsonObjectPerCommand) {
  CliRun r = run({"--events", input.string(), "--config", config_file.string()});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u) << r.out;

  auto saved = AppConfig::load(config_file);
  ASSERT_TRUE(saved.has_value() && saved->auth.has_value());
  // ordered_json keeps the keys in the order serialize_auth wrote them; a sorting JSON type could
  // reorder them and break the comparison of whole lines.
  const auto auth_json = nlohmann::ordered_json::parse(serialize_auth(*saved->auth));
  EXPECT_EQ(*saved->auth, refreshed_session(saved->auth->expires_at));
  const std::vector<std::string> expected = {
      nlohmann::ordered_json{{"command", "SessionRefreshed"}, {"auth", auth_json}}.dump(),
      R"({"command":"Transcribing"})",
      R"({"command":"TranscriptReady","text":"Olá"})",
      R"({"command":"TranscriptReady","text":" mundo"})",
      R"({"command":"TranscriptionFinished"})",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));
}

// Exit status 1 is a failed transcription or an unreadable input, 2 a usage error or a missing
// session, and 3 a recording without speech. With --events the failure moves from stderr to a JSON
// line on stdout.
TEST_F(TranscribeCli, ExitStatusesAndFailureTexts) {
  const auto silence = work.path() / "silencio.wav";
  testing::write_wav(silence, 16000, 1, std::vector<std::int16_t>(16000, 0));
  const auto no_session = work.path() / "no-session.json";
  AppConfig signed_out = AppConfig::defaults();
  ASSERT_TRUE(signed_out.save(no_session).has_value());

  // An empty `err` means the text is not compared, though status 2 still requires some message. An
  // empty `out` requires empty stdout for a failing run.
  struct Case {
    const char* name;
    int server_status;
    std::vector<std::string> args;
    int exit_status;
    std::string err;  // exact, when not empty
    std::string out;
  };
  const std::string cfg = config_file.string();
  const std::vector<Case> cases = {
      {"plan required",
       402,
       {input.string(), "--config", cfg},
       1,
       "Plano necessário para transcrever.\n",
       ""},
      {"plan required, events",
       402,
       {input.string(), "--config", cfg, "--events"},
       1,
       "",
       R"({"command":"TranscriptionFailed","message":"Plano necessário para transcrever."})"
       "\n"},
      {"server error",
       500,
       {input.string(), "--config", cfg},
       1,
       "transcription failed with status 500 Internal Server Error\n",
       ""},
      {"no speech", 200, {silence.string(), "--config", cfg}, 3, "Nenhuma fala detectada.\n", ""},
      {"no speech, events",
       200,
       {silence.string(), "--config", cfg, "--events"},
       3,
       "",
       R"({"command":"NoSpeechDetected"})"
       "\n"},
      {"signed out", 200, {input.string(), "--config", no_session.string()}, 2, "", ""},
      {"no file", 200, {"--config", cfg}, 2, "", ""},
      {"two files", 200, {input.string(), input.string(), "--config", cfg}, 2, "", ""},
      {"unknown option", 200, {input.string(), "--verbose", "--config", cfg}, 2, "", ""},
      {"config without a path", 200, {input.string(), "--config"}, 2, "", ""},
      {"file missing", 200, {(work.path() / "absent.wav").string(), "--config", cfg}, 1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to be set before the tool starts, since the stub reads it when the upload arrives.
    status = c.server_status;
    CliRun r = run(c.args);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    if (c.exit_status == 2) {
      EXPECT_FALSE(r.err.empty());
    }
    if (!c.out.empty()) {
      // Only the end of stdout is compared, because events mode may print session and progress
      // lines before the failure. The min() keeps the subtraction from wrapping: with 10 bytes
      // printed and 40 expected, the offset is 0 and the comparison fails normally instead of
      // substr throwing.
      EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.out.size())), c.out);
    } else if (c.exit_status != 0) {
      EXPECT_EQ(r.out, "");
    }
    // Checked after every case, so a failing run that leaves its private copy behind is caught
    // under that case's name.
    EXPECT_TRUE(std::filesystem::is_empty(tmp()));
  }
  EXPECT_EQ(testing::read_bytes(input), input_bytes);
}

}  // namespace
}  // namespace mirvo::cloud
