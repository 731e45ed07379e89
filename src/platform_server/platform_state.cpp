/*
 * Answers the request handlers from state kept under one mutex. A sign-in stores a finished JSON
 * answer for polling to return, and the tokens issued with it are later checked against their
 * expiry or traded, once per refresh token, for a new pair. Forced failures, scripted transcripts
 * and limited stream faults are used up as requests arrive; a control change is checked in full
 * before it replaces what is there. Helpers ending in _locked expect the caller to hold the mutex,
 * which is not recursive. Held and sleeping streams share one condition variable, woken by a
 * release or by shutdown.
 */
#include "platform_state.h"

#include <random>

#include "base/clock.h"
#include "options.h"

namespace mirvo::platform_server {

using nlohmann::json;

namespace {

std::int64_t now_seconds() { return system_clock().unix_seconds(); }

// Gives two lowercase digits per byte, so 16 bytes become 32 characters; a byte 0xA7 is written as
// "a7".
std::string random_hex(std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;  // the kernel's generator on Linux
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned>(device()) & 0xFFu;
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

// Reads an integer member when present; false when present with the wrong type.
template <typename T>
bool read_int(const json& object, const char* key, T& target) {
  // A missing key leaves `target` alone, so the caller's default stands. A value such as 2.5 or
  // "3" is refused, not converted.
  const auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_number_integer()) return false;
  target = it->get<T>();
  return true;
}

// Replaces the whole slot of one endpoint and writes nothing on error. {"status": 503} alone arms
// one 503 for transcribe; a count of 0 disarms the slot, and of two items for the same endpoint
// the later wins.
std::optional<std::string> apply_failure(const json& item, Faults& faults) {
  if (!item.is_object()) return "fail_next: expected an object";
  ForcedFailure failure{500, 1};
  if (!read_int(item, "status", failure.status) || !read_int(item, "count", failure.count) ||
      failure.status < 100 || failure.status > 599 || failure.count < 0) {
    return "fail_next: status must be 100-599 and count at least 0";
  }
  Endpoint endpoint = Endpoint::Transcribe;
  if (const auto it = item.find("endpoint"); it != item.end()) {
    if (!it->is_string()) return "fail_next.endpoint: expected a string";
    auto parsed = parse_endpoint(it->get<std::string>());
    if (!parsed) return parsed.error();
    endpoint = *parsed;
  }
  faults.forced(endpoint) = failure;
  return std::nullopt;
}

// Unlike apply_failure, starts from the present fault, so {"after_deltas": 2} keeps the mode and
// the rest. Edits go to a copy, and an error leaves `fault` untouched.
std::optional<std::string> apply_stream_fault(const json& item, StreamFault& fault) {
  if (!item.is_object()) return "stream_fault: expected an object";
  StreamFault next = fault;
  if (const auto it = item.find("mode"); it != item.end()) {
    if (!it->is_string()) return "stream_fault.mode: expected a string";
    auto mode = parse_stream_fault_mode(it->get<std::string>());
    if (!mode) return mode.error();
    next.mode = *mode;
  }
  if (const auto it = item.find("error"); it != item.end()) {
    if (!it->is_string()) return "stream_fault.error: expected a string";
    next.error_text = it->get<std::string>();
  }
  // read_int needs a plain integer, so the duration goes out to a local and back; without the key
  // it returns unchanged.
  long long silence_ms = next.silence.count();
  if (!read_int(item, "after_deltas", next.after_deltas) ||
      !read_int(item, "streams", next.streams) || !read_int(item, "silence_ms", silence_ms) ||
      next.after_deltas < 0 || next.streams < 0 || silence_ms < 0) {
    return "stream_fault: after_deltas, streams and silence_ms must be integers >= 0";
  }
  next.silence = std::chrono::milliseconds(silence_ms);
  fault = next;
  return std::nullopt;
}

// The switch has no default, so compiler warnings can point here when a mode is added; the last
// return covers a value outside the enum.
const char* mode_name(StreamFaultMode mode) {
  switch (mode) {
    case StreamFaultMode::None: return "none";
    case StreamFaultMode::Cut: return "cut";
    case StreamFaultMode::Silent: return "silent";
    case StreamFaultMode::Error: return "error";
    case StreamFaultMode::BadJson: return "bad_json";
  }
  return "none";
}

// A used-up failure reads as JSON null, the same as one that was never set.
json describe_failure(const std::optional<ForcedFailure>& f) {
  if (!f || f->count == 0) return nullptr;
  return {{"status", f->status}, {"count", f->count}};
}

}  // namespace

// The copy must come before the move. Members are initialised in declaration order, so `initial_`
// has to stay declared above `settings_`.
PlatformState::PlatformState(ServerSettings settings)
    : initial_(settings), settings_(std::move(settings)) {}

// Must be set before the first sign-in: a completed login keeps the URLs built at that moment and
// is not updated later.
void PlatformState::set_base_url(std::string url) {
  std::lock_guard lock(mutex_);
  base_url_ = std::move(url);
}

std::string PlatformState::base_url() const {
  std::lock_guard lock(mutex_);
  return base_url_;
}

std::string PlatformState::publishable_key() const {
  std::lock_guard lock(mutex_);
  return settings_.publishable_key;
}

// Call with `mutex_` held. Records both tokens, the refresh token as not yet used. With a lifetime
// of 3600, a session issued at second 1000 expires at 4600. Access tokens from earlier sessions
// stay valid until their own expiry.
PlatformState::Session PlatformState::issue_session_locked() {
  Session s;
  s.access_token = "mirvo-local-access-" + random_hex(16);
  s.refresh_token = "mirvo-local-refresh-" + random_hex(16);
  s.expires_at = now_seconds() + settings_.faults.token_lifetime_s;
  access_tokens_[s.access_token] = s.expires_at;
  refresh_tokens_[s.refresh_token] = false;
  return s;
}

json PlatformState::user_locked() const {
  return {{"id", settings_.user_id}, {"email", settings_.email}};
}

void PlatformState::sign_in(const std::string& state) {
  std::lock_guard lock(mutex_);
  // A second press keeps the first tokens, so repeated polls for one state get the same answer.
  if (completed_logins_.count(state)) return;
  const Session s = issue_session_locked();
  completed_logins_[state] = json{
      {"state", state},
      {"access_token", s.access_token},
      {"refresh_token", s.refresh_token},
      {"expires_at", s.expires_at},
      {"token_type", "bearer"},
      {"supabase_url", base_url_},
      {"supabase_publishable_key", settings_.publishable_key},
      {"transcribe_audio_url", base_url_ + "/api/transcribe"},
      {"user", user_locked()},
  };
}

// Reading a login does not consume it. The first lock ends with its block because sign_in takes
// the same mutex and would deadlock if it were still held.
std::optional<json> PlatformState::poll(const std::string& state) {
  bool auto_approve = false;
  {
    std::lock_guard lock(mutex_);
    if (auto it = completed_logins_.find(state); it != completed_logins_.end()) return it->second;
    auto_approve = settings_.auto_approve;
  }
  if (!auto_approve) return std::nullopt;
  sign_in(state);
  std::lock_guard lock(mutex_);
  // Another thread may have signed this state in between the locks; sign_in then changed nothing.
  // Logins are not erased, so at() finds the entry either way.
  return completed_logins_.at(state);
}

TokenCheck PlatformState::check_access_token(const std::string& token) const {
  std::lock_guard lock(mutex_);
  const auto it = access_tokens_.find(token);
  if (it == access_tokens_.end()) return TokenCheck::Unknown;
  // The expiry second itself counts as expired: with an expiry of 100, a token is valid at 99 and
  // expired at 100. Old tokens stay in the map, which is what keeps Expired distinct from Unknown.
  return it->second > now_seconds() ? TokenCheck::Valid : TokenCheck::Expired;
}

// Lookup, marking and issuing happen under one lock, so two requests racing with the same token
// cannot both get a session.
RefreshAnswer PlatformState::refresh(const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  const auto it = refresh_tokens_.find(refresh_token);
  if (it == refresh_tokens_.end()) {
    return {400,
            {{"error", "invalid_grant"},
             {"error_description", "Invalid Refresh Token: Refresh Token Not Found"}}};
  }
  if (it->second) {
    return {
        400,
        {{"error", "invalid_grant"}, {"error_description", "Invalid Refresh Token: Already Used"}}};
  }
  // Marked and not erased, so a repeat is told "Already Used" and not "Not Found".
  it->second = true;
  const Session s = issue_session_locked();
  return {200,
          {{"access_token", s.access_token},
           {"token_type", "bearer"},
           {"expires_in", settings_.faults.token_lifetime_s},
           {"expires_at", s.expires_at},
           {"refresh_token", s.refresh_token},
           {"user", user_locked()}}};
}

std::optional<int> PlatformState::take_forced_failure(Endpoint endpoint) {
  std::lock_guard lock(mutex_);
  // A reference into the settings, so the countdown lasts: a count of 2 gives the status twice,
  // then none.
  auto& forced = settings_.faults.forced(endpoint);
  if (!forced || forced->count <= 0) return std::nullopt;
  --forced->count;
  return forced->status;
}

// The queue wins even over a given `fallback`, and each call takes one text from it. A fallback
// that is present but empty still beats the fixed transcript.
std::string PlatformState::next_transcript(const std::optional<std::string>& fallback) {
  std::lock_guard lock(mutex_);
  if (!settings_.scripted_transcripts.empty()) {
    std::string text = std::move(settings_.scripted_transcripts.front());
    settings_.scripted_transcripts.pop_front();
    return text;
  }
  return fallback ? *fallback : settings_.fixed_transcript;
}

StreamPlan PlatformState::plan_stream(std::string text) {
  std::lock_guard lock(mutex_);
  // Copied before the countdown below, so the last affected stream still carries its fault. The
  // current release count becomes the ticket, and only a later release lets this stream go.
  StreamPlan plan{std::move(text), settings_.faults.delta_delay, settings_.faults.stream,
                  settings_.faults.hold_after_deltas, releases_};
  StreamFault& fault = settings_.faults.stream;
  // A `streams` of 0 means no limit and skips the countdown. With 2, the first plan leaves 1, the
  // second leaves 0 and turns the mode off for the third.
  if (fault.mode != StreamFaultMode::None && fault.streams > 0 && --fault.streams == 0) {
    fault.mode = StreamFaultMode::None;
  }
  return plan;
}

std::optional<std::string> PlatformState::change_faults(const json& changes) {
  if (!changes.is_object()) return "expected a JSON object";
  std::lock_guard lock(mutex_);
  // All keys are applied to a copy, so one bad key rejects the whole request without a partial
  // change.
  Faults next = settings_.faults;
  for (const auto& [key, value] : changes.items()) {
    if (key == "fail_next") {
      // A single object is treated as a list of one.
      const json items = value.is_array() ? value : json::array({value});
      for (const auto& item : items) {
        if (auto error = apply_failure(item, next)) return error;
      }
    } else if (key == "stream_fault") {
      if (auto error = apply_stream_fault(value, next.stream)) return error;
    } else if (key == "token_lifetime_s") {
      // Zero or a negative number is accepted and makes tokens that are already expired when
      // issued.
      if (!value.is_number_integer()) return "token_lifetime_s: expected an integer";
      next.token_lifetime_s = value.get<std::int64_t>();
    } else if (key == "delta_delay_ms") {
      if (!value.is_number_integer() || value.get<long long>() < 0) {
        return "delta_delay_ms: expected an integer >= 0";
      }
      next.delta_delay = std::chrono::milliseconds(value.get<long long>());
    } else if (key == "hold_after_deltas") {
      if (!value.is_number_integer() || value.get<long long>() < -1) {
        return "hold_after_deltas: expected an integer >= -1";
      }
      next.hold_after_deltas = value.get<int>();
    } else if (key == "expire_access_tokens") {
      // Only the type is checked here; the tokens are touched after the loop, once no other key
      // can still be refused.
      if (!value.is_boolean()) return "expire_access_tokens: expected true or false";
    } else {
      return "unknown key '" + key + "'";
    }
  }
  settings_.faults = next;
  if (changes.value("expire_access_tokens", false)) {
    const std::int64_t past = now_seconds() - 1;
    // Refresh tokens are left alone, so a client can still trade one for a new session. Tokens
    // issued later get the normal lifetime.
    for (auto& [token, expires_at] : access_tokens_) expires_at = past;
  }
  return std::nullopt;
}

// Brings back used-up counts too, since `initial_` is never counted down. Tokens, transcripts and
// the log are not affected.
void PlatformState::reset_faults() {
  std::lock_guard lock(mutex_);
  settings_.faults = initial_.faults;
}

std::optional<std::string> PlatformState::change_transcripts(const json& changes) {
  if (!changes.is_object()) return "expected a JSON object";
  std::deque<std::string> texts;
  std::optional<std::string> fixed;
  // Tells an empty list, which clears the queue, from an absent "texts", which keeps it.
  bool replace_texts = false;
  for (const auto& [key, value] : changes.items()) {
    if (key == "texts") {
      // The parser takes JSON text, so the value is written out again first.
      auto parsed = parse_transcript_list(value.dump());
      if (!parsed) return "texts: " + parsed.error();
      texts = std::move(*parsed);
      replace_texts = true;
    } else if (key == "fixed") {
      if (!value.is_string()) return "fixed: expected a string";
      fixed = value.get<std::string>();
    } else {
      return "unknown key '" + key + "'";
    }
  }
  // Locked only after both keys have passed, so they take effect together or not at all.
  std::lock_guard lock(mutex_);
  if (replace_texts) settings_.scripted_transcripts = std::move(texts);
  if (fixed) settings_.fixed_transcript = *fixed;
  return std::nullopt;
}

json PlatformState::describe_transcripts() const {
  std::lock_guard lock(mutex_);
  // Made an array explicitly so that an empty queue shows as [] and not null.
  json texts = json::array();
  for (const auto& t : settings_.scripted_transcripts) texts.push_back(t);
  return {{"fixed", settings_.fixed_transcript}, {"texts", texts}};
}

// "fail_next" is keyed by endpoint here, while change_faults takes items that name their endpoint,
// so this answer cannot be posted back as it is.
json PlatformState::describe_faults() const {
  std::lock_guard lock(mutex_);
  const Faults& f = settings_.faults;
  return {
      {"fail_next",
       {{"transcribe", describe_failure(f.transcribe)},
        {"refresh", describe_failure(f.refresh)},
        {"poll", describe_failure(f.poll)},
        {"engine", describe_failure(f.engine)}}},
      {"hold_after_deltas", f.hold_after_deltas},
      {"stream_fault",
       {{"mode", mode_name(f.stream.mode)},
        {"after_deltas", f.stream.after_deltas},
        {"error", f.stream.error_text},
        {"silence_ms", f.stream.silence.count()},
        {"streams", f.stream.streams}}},
      {"delta_delay_ms", f.delta_delay.count()},
      {"token_lifetime_s", f.token_lifetime_s},
  };
}

void PlatformState::append_log(json entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
}

// Returns a copy, so the caller can serialise it without holding up handlers that append.
json PlatformState::log() const {
  std::lock_guard lock(mutex_);
  return json(log_);
}

void PlatformState::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::string PlatformState::engine_key() const {
  std::lock_guard lock(mutex_);
  return settings_.engine_key;
}

bool PlatformState::wait_for_release(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  // Comparing with the ticket catches a release that came before the wait began: with ticket 3 and
  // `releases_` at 4, this returns at once.
  stop_signal_.wait(lock, [this, ticket] { return stopping_ || releases_ > ticket; });
  return stopping_;
}

// Raised under the mutex so that a waiter between its test and its sleep cannot miss it. All are
// woken because waiters hold different tickets.
void PlatformState::release_streams() {
  {
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  stop_signal_.notify_all();
}

void PlatformState::stop() {
  {
    std::lock_guard lock(mutex_);
    // Never set back, so waits that begin after shutdown return immediately.
    stopping_ = true;
  }
  stop_signal_.notify_all();
}

bool PlatformState::wait_for_stop(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // A release also wakes this wait, but the condition looks only at `stopping_`, so it sleeps on
  // for the rest of `duration`.
  return stop_signal_.wait_for(lock, duration, [this] { return stopping_; });
}

}  // namespace mirvo::platform_server
