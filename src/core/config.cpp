/*
 * Reads, checks and writes the application's JSON configuration and answers whether it is enough
 * to transcribe. load() takes the bytes through parse_document(), which also rejects repeated
 * keys, and then through one parser per section; the first error ends the parse, so no half-filled
 * configuration is returned. save() goes the other way with hand-written layout and replaces the
 * file whole. Parsing checks presence, type and range, while is_logged_in() and
 * engine_configured() judge whether the texts are filled in. A new setting needs both a parser
 * step and a writer step, or the next save drops it.
 */
#include "config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/utf8.h"

#ifndef MIRVO_DEFAULT_PLATFORM_URL
#error "MIRVO_DEFAULT_PLATFORM_URL must be set by the build"
#endif

namespace mirvo {

using nlohmann::json;

std::int64_t unix_now() { return system_clock().unix_seconds(); }

// Looks only at whether the fields are filled, not at expires_at, so an expired session still
// counts as logged in.
bool is_logged_in(const AppConfig& config) {
  if (!config.auth) return false;
  const AuthConfig& a = *config.auth;
  return !a.access_token.empty() && !a.refresh_token.empty() && !a.supabase_url.empty() &&
         !a.supabase_publishable_key.empty() && !a.transcribe_audio_url.empty();
}

// The API key is not required, so an engine that needs none counts as configured. An entry with an
// empty address or model parses but does not count.
bool engine_configured(const AppConfig& config) {
  return config.engine && !config.engine->base_url.empty() && !config.engine->model.empty();
}

bool ready_to_transcribe(const AppConfig& config) {
  return engine_configured(config) || is_logged_in(config);
}

std::string default_platform_url() {
  if (const char* value = std::getenv("MIRVO_PLATFORM_URL")) {
    // JSON text must be UTF-8, and quote() would alter other bytes when saving. A value that is
    // not valid UTF-8 is therefore passed over for the built-in address.
    if (is_valid_utf8(value)) return value;
  }
  return MIRVO_DEFAULT_PLATFORM_URL;
}

AppConfig AppConfig::defaults() {
  AppConfig c;
  c.platform_url = default_platform_url();
  return c;
}

void AppConfig::mark_onboarding_complete() { mark_onboarding_complete(unix_now()); }

void AppConfig::mark_onboarding_complete(std::int64_t now_unix) {
  onboarding_version = 1;
  // A clock set before 1970 gives a negative time, which is stored as 0; the field still holds a
  // value, so completion is recorded.
  onboarding_completed_at = now_unix < 0 ? 0 : now_unix;
}

std::optional<std::filesystem::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() returns -1 when the system sets no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    // pw_dir points into `buffer`, so the path is built as a copy before the buffer goes away.
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

Result<std::filesystem::path> config_path() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the file's place would then depend on the working
  // directory. With "/data/cfg" the result is "/data/cfg/Mirvo Recorder/config.json"; otherwise it
  // lies under ".config" in the home directory.
  if (xdg && *xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    auto home = home_directory();
    if (!home) return fail("could not resolve Application Support directory");
    base = *home / ".config";
  }
  return base / "Mirvo Recorder" / "config.json";
}

// ---------------------------------------------------------------- parsing

namespace {

// Rejects documents in which an object repeats a key.
class DuplicateKeyCheck {
 public:
  // Called by the parser for each event. A set of keys is pushed when an object opens and popped
  // when it closes, so only keys of the same object are compared: {"a":{"x":1},"b":{"x":2}}
  // passes, {"x":1,"x":2} does not.
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: keys_.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!keys_.empty()) keys_.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys_.empty() && parsed.is_string()) {
          const auto& key = parsed.get_ref<const std::string&>();
          if (!keys_.back().insert(key).second && duplicate_.empty()) duplicate_ = key;
        }
        break;
      default: break;
    }
    // Returning false would make the parser discard the value. Everything is kept, and the caller
    // asks for the duplicate afterwards.
    return true;
  }
  const std::string& duplicate() const { return duplicate_; }

 private:
  std::vector<std::set<std::string>> keys_;
  std::string duplicate_;
};

Result<json> parse_document(std::string_view bytes) {
  DuplicateKeyCheck check;
  // parse() takes its callback by value; without std::ref the keys would be recorded in a copy and
  // `check` would stay empty. With exceptions off, a syntax error yields a discarded value instead
  // of a throw.
  json doc = json::parse(bytes.begin(), bytes.end(), std::ref(check), /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("invalid JSON");
  if (!check.duplicate().empty()) return fail("duplicate field `" + check.duplicate() + "`");
  return doc;
}

Result<std::string> get_string(const json& v, const char* name) {
  if (!v.is_string())
    return fail(std::string("invalid type for `") + name + "`, expected a string");
  return v.get<std::string>();
}

// Converts a JSON integer to Int without wrapping or rounding. For a 16-bit field 65535 passes,
// while 65536, -1 and 1.0 are errors; a number with a fraction or exponent is stored as floating
// point and matches neither branch.
template <typename Int>
Result<Int> get_int(const json& v, const char* name) {
  const std::string bad =
      std::string("invalid value for `") + name + "`, expected an integer in range";
  // Must come first: is_number_integer() is true for unsigned values too, and reading one above
  // the signed 64-bit maximum as int64 would turn it negative.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return fail(bad);
    return static_cast<Int>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<Int>::max())
        return fail(bad);
    } else {
      if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
        return fail(bad);
    }
    return static_cast<Int>(i);
  }
  return fail(bad);
}

Result<Hotkey> parse_hotkey(const json& v) {
  if (!v.is_object()) return fail("invalid type for `hotkey`, expected an object");
  auto kc = v.find("key_code");
  auto mods = v.find("modifiers");
  if (kc == v.end()) return fail("missing field `key_code`");
  if (mods == v.end()) return fail("missing field `modifiers`");
  auto key_code = get_int<std::uint16_t>(*kc, "key_code");
  if (!key_code) return fail(key_code.error());
  auto modifiers = get_int<std::uint64_t>(*mods, "modifiers");
  if (!modifiers) return fail(modifiers.error());
  return Hotkey{*key_code, *modifiers};
}

// Accepts "fn", {"fn": null} and {"hotkey": {...}}. The object must have exactly one key, so a
// document naming both triggers is rejected instead of one being picked.
Result<Trigger> parse_trigger(const json& v) {
  if (v.is_string()) {
    if (v.get_ref<const std::string&>() == "fn") return Trigger{FnTrigger{}};
    return fail("unknown or incomplete trigger variant `" + v.get<std::string>() + "`");
  }
  if (v.is_object() && v.size() == 1) {
    if (auto it = v.find("hotkey"); it != v.end()) {
      auto hk = parse_hotkey(*it);
      if (!hk) return fail(hk.error());
      return Trigger{*hk};
    }
    if (auto it = v.find("fn"); it != v.end() && it->is_null()) return Trigger{FnTrigger{}};
  }
  return fail("invalid trigger");
}

// Fills the struct through a table of names and target pointers; a new text field needs only a row
// there and a line in serialize_auth(). Unknown keys are ignored. A null is an error even for the
// optional fields, as get_string() takes only strings.
Result<AuthConfig> auth_from_json(const json& v) {
  if (!v.is_object()) return fail("invalid type for `auth`, expected an object");
  AuthConfig a;
  struct Field {
    const char* name;
    std::string* target;
    bool required;
  };
  const Field strings[] = {
      {"access_token", &a.access_token, true},
      {"refresh_token", &a.refresh_token, true},
      {"token_type", &a.token_type, true},
      {"user_id", &a.user_id, true},
      {"user_email", &a.user_email, true},
      {"supabase_url", &a.supabase_url, false},
      {"supabase_publishable_key", &a.supabase_publishable_key, false},
      {"transcribe_audio_url", &a.transcribe_audio_url, false},
  };
  for (const Field& f : strings) {
    auto it = v.find(f.name);
    if (it == v.end()) {
      if (f.required) return fail(std::string("missing field `") + f.name + "`");
      // The field keeps its default from AuthConfig. Whether the session is usable without it is
      // left to is_logged_in().
      continue;
    }
    auto s = get_string(*it, f.name);
    if (!s) return fail(s.error());
    *f.target = std::move(*s);
  }
  auto exp = v.find("expires_at");
  if (exp == v.end()) return fail("missing field `expires_at`");
  auto expires = get_int<std::int64_t>(*exp, "expires_at");
  if (!expires) return fail(expires.error());
  a.expires_at = *expires;
  return a;
}

Result<bool> get_bool(const json& v, const char* name) {
  if (!v.is_boolean())
    return fail(std::string("invalid type for `") + name + "`, expected a boolean");
  return v.get<bool>();
}

constexpr const char* kOpenAiCompatible = "openai-compatible";

// None for kind "mirvo": the platform, as if the key were absent.
Result<std::optional<EngineConfig>> engine_from_json(const json& v) {
  if (v.is_null()) return std::optional<EngineConfig>();
  if (!v.is_object()) return fail("invalid type for `engine`, expected an object");
  auto kind_it = v.find("kind");
  if (kind_it == v.end()) return fail("missing field `kind`");
  auto kind = get_string(*kind_it, "kind");
  if (!kind) return fail(kind.error());
  // Returns before the other fields are looked at, so whatever else the object holds is neither
  // checked nor kept.
  if (*kind == "mirvo") return std::optional<EngineConfig>();
  if (*kind != kOpenAiCompatible) return fail("unknown engine kind `" + *kind + "`");
  EngineConfig e;
  struct Field {
    const char* name;
    std::string* target;
    bool required;
  };
  const Field strings[] = {
      {"base_url", &e.base_url, true},  {"api_key", &e.api_key, false}, {"model", &e.model, true},
      {"language", &e.language, false}, {"prompt", &e.prompt, false},
  };
  for (const Field& f : strings) {
    auto it = v.find(f.name);
    // For an optional field null means the same as absent. A null base_url or model goes on to
    // get_string() and fails there as a wrong type.
    if (it == v.end() || (!f.required && it->is_null())) {
      if (f.required) return fail(std::string("missing field `") + f.name + "`");
      continue;
    }
    auto s = get_string(*it, f.name);
    if (!s) return fail(s.error());
    *f.target = std::move(*s);
  }
  if (auto it = v.find("stream"); it != v.end() && !it->is_null()) {
    auto b = get_bool(*it, "stream");
    if (!b) return fail(b.error());
    e.stream = *b;
  }
  return std::optional<EngineConfig>(std::move(e));
}

}  // namespace

// Success can still mean no engine, for null or kind "mirvo", so callers must test the result
// first and then the optional inside it.
Result<std::optional<EngineConfig>> parse_engine(std::string_view json_object) {
  auto doc = parse_document(json_object);
  if (!doc) return fail(doc.error());
  return engine_from_json(*doc);
}

Result<AuthConfig> parse_auth(std::string_view json_object) {
  auto doc = parse_document(json_object);
  if (!doc) return fail(doc.error());
  return auth_from_json(*doc);
}

// Every section may be absent, so "{}" is a valid configuration. A section that is present but
// wrong fails the whole document rather than being skipped. Null counts as absent for auth,
// onboarding_completed_at, engine and remote_desktop_token; for trigger, platform_url and
// onboarding_version it is an error.
Result<AppConfig> parse_config(std::string_view bytes) {
  auto parsed = parse_document(bytes);
  if (!parsed) return fail(parsed.error());
  const json& doc = *parsed;
  if (!doc.is_object()) return fail("invalid type, expected a configuration object");

  AppConfig c;
  if (auto it = doc.find("trigger"); it != doc.end()) {
    auto t = parse_trigger(*it);
    if (!t) return fail(t.error());
    c.trigger = *t;
  }
  if (auto it = doc.find("auth"); it != doc.end() && !it->is_null()) {
    auto a = auth_from_json(*it);
    if (!a) return fail(a.error());
    c.auth = std::move(*a);
  }
  if (auto it = doc.find("platform_url"); it != doc.end()) {
    auto s = get_string(*it, "platform_url");
    if (!s) return fail(s.error());
    c.platform_url = std::move(*s);
  } else {
    c.platform_url = default_platform_url();
  }
  if (auto it = doc.find("onboarding_version"); it != doc.end()) {
    auto n = get_int<std::uint32_t>(*it, "onboarding_version");
    if (!n) return fail(n.error());
    c.onboarding_version = *n;
  }
  if (auto it = doc.find("onboarding_completed_at"); it != doc.end() && !it->is_null()) {
    auto n = get_int<std::int64_t>(*it, "onboarding_completed_at");
    if (!n) return fail(n.error());
    c.onboarding_completed_at = *n;
  }
  if (auto it = doc.find("engine"); it != doc.end() && !it->is_null()) {
    auto e = engine_from_json(*it);
    if (!e) return fail(e.error());
    // May assign an empty optional, for kind "mirvo"; the next save then leaves the engine key
    // out.
    c.engine = std::move(*e);
  }
  if (auto it = doc.find("remote_desktop_token"); it != doc.end() && !it->is_null()) {
    auto s = get_string(*it, "remote_desktop_token");
    if (!s) return fail(s.error());
    c.remote_desktop_token = std::move(*s);
  }
  return c;
}

// ---------------------------------------------------------------- writing

namespace {

std::string quote(const std::string& s) {
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string indent(int level) { return std::string(static_cast<std::size_t>(level) * 2, ' '); }

}  // namespace

// `level` is the depth of the line that holds the opening brace: at level 1 the fields get 4
// spaces and the closing brace 2. The opening brace gets none, because it follows its key on the
// same line.
std::string serialize_auth(const AuthConfig& a, int level) {
  const std::string in = indent(level + 1);
  std::ostringstream out;
  out << "{\n";
  out << in << "\"access_token\": " << quote(a.access_token) << ",\n";
  out << in << "\"refresh_token\": " << quote(a.refresh_token) << ",\n";
  out << in << "\"expires_at\": " << a.expires_at << ",\n";
  out << in << "\"token_type\": " << quote(a.token_type) << ",\n";
  out << in << "\"user_id\": " << quote(a.user_id) << ",\n";
  out << in << "\"user_email\": " << quote(a.user_email) << ",\n";
  out << in << "\"supabase_url\": " << quote(a.supabase_url) << ",\n";
  out << in << "\"supabase_publishable_key\": " << quote(a.supabase_publishable_key) << ",\n";
  out << in << "\"transcribe_audio_url\": " << quote(a.transcribe_audio_url) << "\n";
  out << indent(level) << "}";
  return out.str();
}

std::string serialize_engine(const EngineConfig& e, int level) {
  const std::string in = indent(level + 1);
  std::ostringstream out;
  out << "{\n";
  out << in << "\"kind\": " << quote(kOpenAiCompatible) << ",\n";
  out << in << "\"base_url\": " << quote(e.base_url) << ",\n";
  // Optional texts are written only when set, as a user would write them by hand.
  if (!e.api_key.empty()) out << in << "\"api_key\": " << quote(e.api_key) << ",\n";
  out << in << "\"model\": " << quote(e.model) << ",\n";
  if (!e.language.empty()) out << in << "\"language\": " << quote(e.language) << ",\n";
  if (!e.prompt.empty()) out << in << "\"prompt\": " << quote(e.prompt) << ",\n";
  out << in << "\"stream\": " << (e.stream ? "true" : "false") << "\n";
  out << indent(level) << "}";
  return out.str();
}

// Written by hand to fix the key order and layout. Each part after the first starts with its own
// comma, so the optional ones at the end can be left out without leaving a stray comma. Only known
// fields are written, so unknown keys from a loaded file are gone after a save.
std::string serialize_config(const AppConfig& c) {
  std::ostringstream out;
  out << "{\n";
  out << "  \"trigger\": ";
  if (const auto* hk = std::get_if<Hotkey>(&c.trigger)) {
    out << "{\n    \"hotkey\": {\n      \"key_code\": " << hk->key_code
        << ",\n      \"modifiers\": " << hk->modifiers << "\n    }\n  }";
  } else {
    out << "\"fn\"";
  }
  out << ",\n  \"auth\": ";
  if (c.auth) {
    out << serialize_auth(*c.auth, 1);
  } else {
    out << "null";
  }
  out << ",\n  \"platform_url\": " << quote(c.platform_url);
  out << ",\n  \"onboarding_version\": " << c.onboarding_version;
  out << ",\n  \"onboarding_completed_at\": ";
  if (c.onboarding_completed_at) {
    out << *c.onboarding_completed_at;
  } else {
    out << "null";
  }
  // Without an engine of its own the file keeps exactly its platform-only layout.
  if (c.engine) out << ",\n  \"engine\": " << serialize_engine(*c.engine, 1);
  if (c.remote_desktop_token) {
    out << ",\n  \"remote_desktop_token\": " << quote(*c.remote_desktop_token);
  }
  out << "\n}";
  return out.str();
}

Result<AppConfig> AppConfig::load(const std::filesystem::path& path) {
  struct stat st {};
  // No file is the normal state of a first start, so it gives the defaults. A file that exists but
  // does not parse is an error instead, which lets the caller tell the two apart.
  if (::stat(path.c_str(), &st) != 0) return defaults();
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  if (in) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    bytes = buffer.str();
  }
  // A directory can be opened for reading on Linux, so the stat result is what rules it out.
  if (!in || in.bad() || S_ISDIR(st.st_mode)) return fail("reading " + path.string());
  auto parsed = parse_config(bytes);
  if (!parsed) return fail("parsing " + path.string());
  return parsed;
}

Status AppConfig::save(const std::filesystem::path& path) const {
  if (path.has_parent_path()) {
    std::error_code ec;
    // Directories that already exist are no error here, so each save can call this. A bare file
    // name has no parent and skips the step.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail("creating " + path.parent_path().string());
  }
  // The file is replaced whole, so a crash or a full disk never leaves half a configuration.
  if (auto written = replace_file(path, serialize_config(*this)); !written) {
    return fail("writing " + path.string() + ": " + written.error());
  }
  return {};
}

}  // namespace mirvo
