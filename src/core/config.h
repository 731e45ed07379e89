#pragma once
// The one configuration file: trigger, stored session, platform URL, onboarding mark.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "result.h"

namespace mirvo {

struct Hotkey {
  std::uint16_t key_code = 0;
  std::uint64_t modifiers = 0;  // CoreGraphics event flag bits
  bool operator==(const Hotkey&) const = default;
};

// Fn (the Fn/Globe key) or a recorded keyboard shortcut.
struct FnTrigger {
  bool operator==(const FnTrigger&) const = default;
};
using Trigger = std::variant<FnTrigger, Hotkey>;

inline bool is_fn(const Trigger& t) { return std::holds_alternative<FnTrigger>(t); }

struct AuthConfig {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;
  std::string token_type;
  std::string user_id;
  std::string user_email;
  std::string supabase_url;
  std::string supabase_publishable_key;
  std::string transcribe_audio_url;
  bool operator==(const AuthConfig&) const = default;
};

// The user's own transcription engine: an OpenAI-compatible "/audio/transcriptions" endpoint
// (kind "openai-compatible"). An empty text means the field is not set.
struct EngineConfig {
  std::string base_url;  // e.g. "https://host/v1"; the route is appended
  std::string api_key;   // sent as a bearer token when set; never logged
  std::string model;
  std::string language;
  std::string prompt;
  bool stream = false;
  bool operator==(const EngineConfig&) const = default;
};

struct AppConfig {
  Trigger trigger = FnTrigger{};
  std::optional<AuthConfig> auth;
  std::string platform_url;
  std::uint32_t onboarding_version = 0;
  std::optional<std::int64_t> onboarding_completed_at;
  // None: the Mirvo platform transcribes (the file then has no "engine" key at all).
  std::optional<EngineConfig> engine;
  // What the desktop's remote desktop portal gave to skip asking the user again whether the
  // app may type; none until it gave one (the file then has no such key). Never logged.
  std::optional<std::string> remote_desktop_token;

  bool operator==(const AppConfig&) const = default;

  // Defaults: Fn, no session, platform_url = default_platform_url().
  static AppConfig defaults();
  // Missing file -> defaults; otherwise "reading <path>" / "parsing <path>" errors.
  static Result<AppConfig> load(const std::filesystem::path& path);
  // Writes the whole file atomically (temporary file + rename), mode 0600.
  Status save(const std::filesystem::path& path) const;
  // Version 1 and the current Unix time; does not save.
  void mark_onboarding_complete();
  void mark_onboarding_complete(std::int64_t now_unix);

  bool onboarding_completed() const {
    return onboarding_version != 0 && onboarding_completed_at.has_value();
  }
};

bool is_logged_in(const AppConfig& config);
// An engine of the user's own is set up well enough to send recordings to.
bool engine_configured(const AppConfig& config);
// Dictating can start: signed in to the platform, or an engine of the user's own.
bool ready_to_transcribe(const AppConfig& config);

// "$XDG_CONFIG_HOME/Mirvo Recorder/config.json" (or ~/.config/...).
Result<std::filesystem::path> config_path();
// The user's home directory: HOME when set and non-empty, else the user database.
std::optional<std::filesystem::path> home_directory();
// MIRVO_PLATFORM_URL exactly as set (also when empty), else the built-in default.
std::string default_platform_url();

// Serialisation used by the file and by tools that print sessions.
std::string serialize_config(const AppConfig& config);
std::string serialize_auth(const AuthConfig& auth, int indent_level = 0);
std::string serialize_engine(const EngineConfig& engine, int indent_level = 0);
Result<AppConfig> parse_config(std::string_view bytes);
Result<AuthConfig> parse_auth(std::string_view json_object);
// None for an engine of kind "mirvo" (the platform).
Result<std::optional<EngineConfig>> parse_engine(std::string_view json_object);

// Current wall clock in whole seconds since the Unix epoch (0 before the epoch).
std::int64_t unix_now();

}  // namespace mirvo
