#pragma once
// Everything mirvo-platform remembers, behind one mutex: signed-in login states, issued
// tokens, scripted transcripts, faults and the request log. Handlers run on the
// server's worker threads.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server_settings.h"

namespace mirvo::platform_server {

enum class TokenCheck { Valid, Unknown, Expired };

struct RefreshAnswer {
  int status = 200;
  nlohmann::json body;
};

// How one event stream must go, fixed when the request is accepted.
struct StreamPlan {
  std::string text;
  std::chrono::milliseconds delta_delay{0};
  StreamFault fault;
  int hold_after_deltas = -1;
  std::uint64_t hold_ticket = 0;  // releases seen when the stream was planned
};

class PlatformState {
 public:
  explicit PlatformState(ServerSettings settings);

  void set_base_url(std::string url);
  std::string base_url() const;
  std::string publishable_key() const;

  // The page's button: the local test user signs in for `state` (again: no change).
  void sign_in(const std::string& state);
  // The completed login for `state`, or none while pending. Auto-approve signs in first.
  std::optional<nlohmann::json> poll(const std::string& state);

  TokenCheck check_access_token(const std::string& token) const;
  // Rotates both tokens; 400 for an unknown or already used refresh token.
  RefreshAnswer refresh(const std::string& refresh_token);

  // Counts down a forced failure of `endpoint`; the status to answer, if any.
  std::optional<int> take_forced_failure(Endpoint endpoint);
  // The next scripted text, else `fallback`, else the fixed transcript.
  std::string next_transcript(const std::optional<std::string>& fallback);
  // Consumes one use of a limited stream fault.
  StreamPlan plan_stream(std::string text);

  // Control endpoint: apply the keys present in `changes`; the error names a bad key.
  std::optional<std::string> change_faults(const nlohmann::json& changes);
  void reset_faults();  // back to what the flags said at start
  std::optional<std::string> change_transcripts(const nlohmann::json& changes);
  nlohmann::json describe_transcripts() const;
  nlohmann::json describe_faults() const;

  void append_log(nlohmann::json entry);
  nlohmann::json log() const;
  void clear_log();

  std::string engine_key() const;

  // A held stream waits here until a release newer than its ticket; true when the server
  // is stopping instead.
  bool wait_for_release(std::uint64_t ticket);
  // Control endpoint: lets every held stream go on.
  void release_streams();

  // Shutdown: wakes every stream that waits.
  void stop();
  // Waits up to `duration`; true when the server is stopping.
  bool wait_for_stop(std::chrono::milliseconds duration);

 private:
  struct Session {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at = 0;
  };
  Session issue_session_locked();
  nlohmann::json user_locked() const;

  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::uint64_t releases_ = 0;
  const ServerSettings initial_;
  ServerSettings settings_;
  std::string base_url_;
  std::map<std::string, nlohmann::json> completed_logins_;  // by state
  std::map<std::string, std::int64_t> access_tokens_;       // token -> expires_at
  std::map<std::string, bool> refresh_tokens_;              // token -> already used
  std::vector<nlohmann::json> log_;
};

}  // namespace mirvo::platform_server
