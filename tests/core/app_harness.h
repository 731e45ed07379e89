#pragma once
// Drives the real RecorderApp through its command channel, with the fake platform and
// virtual time. Each harness has its own temporary folder (configuration file and
// recordings) and captures the log lines.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/config.h"
#include "core/log.h"
#include "platform/fake/fake_platform.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace mirvo::testing {

using std::chrono::milliseconds;

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A complete session: every field set, so is_logged_in holds.
inline AuthConfig full_session(const std::string& email = "ana@example.com") {
  AuthConfig a;
  a.access_token = "access-1";
  a.refresh_token = "refresh-1";
  a.expires_at = 1'700'003'600;
  a.token_type = "bearer";
  a.user_id = "user-1";
  a.user_email = email;
  a.supabase_url = "https://auth.example.com";
  a.supabase_publishable_key = "pk-1";
  a.transcribe_audio_url = "https://app.example.com/api/transcribe";
  return a;
}

// Logged in, onboarding done: the everyday start.
inline AppConfig ready_config() {
  AppConfig c;
  c.auth = full_session();
  c.platform_url = "https://app.example.com";
  c.onboarding_version = 1;
  c.onboarding_completed_at = 1'690'000'000;
  return c;
}

// No file yet: what a fresh install loads.
inline AppConfig fresh_config() {
  AppConfig c;
  c.platform_url = "https://app.example.com";
  return c;
}

// Saving the configuration syncs it to disk; on a memory file system that costs nothing,
// which matters to tests that save thousands of times.
inline std::filesystem::path fast_temp_base() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  return std::filesystem::temp_directory_path();
}

class AppHarness {
 public:
  AppHarness() : dir_("mirvo-core", fast_temp_base()) {
    recordings_ = dir_.path() / "tmp";
    std::filesystem::create_directories(recordings_);
    tmpdir_.set(recordings_.string());
    config_path_ = dir_.path() / "Mirvo Recorder" / "config.json";
    set_log_sink([this](const std::string& line) { logs.push_back(line); });
  }
  ~AppHarness() {
    app.reset();
    set_log_sink(nullptr);
  }
  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  // Start-up exactly as the UI application does it, then handles what start-up queued.
  void launch(AppConfig config) {
    app = launch_application(
        fp.platform, std::move(config), config_path_,
        [this](CommandSender s) { menu_sender = std::move(s); }, FailedDictations(failed_folder()));
    fp.executor.run_posted();
  }

  // Sends through the channel (as every other subsystem does) and lets the loop run.
  void send(AppCommand command) {
    app->sender().try_send(std::move(command));
    fp.executor.run_posted();
  }

  // Moves virtual time on; due timers (the 33 ms tick included) fire in order.
  void wait(milliseconds by) { fp.executor.advance(by); }

  // Ticks by hand, for tests that count them (call manual_ticks() first).
  void manual_ticks() { fp.executor.drop_repeating(); }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) send(cmd::Tick{});
  }

  std::string status() const { return fp.status.current(); }
  const std::vector<std::string>& statuses() const { return fp.status.history; }
  bool overlay_open() const { return fp.overlays.log.alive > 0; }
  std::optional<OverlayState> overlay_state() const { return fp.overlays.state(); }
  bool logged(const std::string& line) const {
    for (const auto& l : logs) {
      if (l == line + "\n") return true;
    }
    return false;
  }
  const std::filesystem::path& config_path() const { return config_path_; }
  const std::filesystem::path& recordings() const { return recordings_; }
  const std::filesystem::path& root() const { return dir_.path(); }
  // Where the failed dictations of this harness are kept.
  std::filesystem::path failed_folder() const { return dir_.path() / "state" / "failed"; }

  // Makes every later save fail: the configuration folder's place is taken by a file.
  void break_config_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(config_path_.parent_path(), ignored);
    write_file(config_path_.parent_path(), "not a folder");
  }

  void start_recording() {
    send(cmd::TriggerPressed{});
    ASSERT_TRUE(app->active_recording().has_value()) << "status: " << status();
  }
  // Recording, then stopped: a transcription run is in flight.
  void start_transcription() {
    start_recording();
    send(cmd::FinishRecording{});
    ASSERT_TRUE(app->transcribing());
  }

  fake::FakePlatform fp;
  std::unique_ptr<RecorderApp> app;
  CommandSender menu_sender;
  std::vector<std::string> logs;

 private:
  TempDir dir_;
  std::filesystem::path recordings_;
  std::filesystem::path config_path_;
  EnvGuard tmpdir_{"TMPDIR"};  // recordings go to recordings_
};

}  // namespace mirvo::testing
