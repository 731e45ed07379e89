// mirvo transcribe: one transcription run from a terminal, exactly as the app's worker does it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error_text.h"
#include "base/fd.h"
#include "base/io.h"
#include "cloud/transcription.h"
#include "commands.h"
#include "config_option.h"
#include "core/app.h"
#include "core/channel.h"
#include "core/config.h"
#include "core/log.h"
#include "transcribe_run.h"

namespace mirvo::cli {

namespace {

using nlohmann::ordered_json;

// Returns the status as well as printing, so a caller can end with `return usage_error(...)`.
int usage_error(const std::string& what) {
  std::fprintf(stderr,
               "mirvo transcribe: %s\nusage: mirvo transcribe FILE [--config PATH] [--events]\n"
               "       [--engine-url URL --model MODEL [--api-key-file PATH]]\n",
               what.c_str());
  return 2;
}

// Copies from the current position of `from` to its end in pieces of up to 64 KiB, so the file's
// size does not affect memory. On failure `to` may hold a partial copy, which the caller has to
// remove.
Status copy_all(int from, int to) {
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    // A read cut short by a signal is no failure, so this test has to come before the general one.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error_text(errno));
    if (n == 0) return {};
    if (auto written = write_all(to, buffer, static_cast<std::size_t>(n)); !written) return written;
  }
}

// The run deletes its recording, so it gets a private copy made like a recording: a new file
// of mode 0600 in the temporary directory, never an existing file or a link planted there.
Result<std::filesystem::path> private_copy(const std::filesystem::path& source) {
  // The source is opened first, so an unreadable one leaves no new file behind.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(posix_error("reading " + source.string(), errno));
  // The name is built from the process id and the clock, so each attempt asks for a new one. Only
  // a name that already exists is worth another try; any other error ends the loop at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto path = recording_file_path(::getpid(), system_clock().unix_nanos());
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out && errno == EEXIST) continue;
    if (!out) return fail(posix_error("creating " + path.string(), errno));
    auto copied = copy_all(in.get(), out.get());
    if (!copied) {
      // The error_code overload does not throw, so a failed removal cannot hide the copy error
      // reported next.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return fail("copying " + source.string() + ": " + copied.error());
    }
    return path;
  }
  return fail("creating a temporary copy of " + source.string() + ": name already taken");
}

// The key of a one-run engine: the file's first line, without its line break.
Result<std::string> read_api_key(const std::filesystem::path& file) {
  UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(posix_error("reading " + file.string(), errno));
  std::string key;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(posix_error("reading " + file.string(), errno));
    if (n == 0) break;
    key.append(buffer, static_cast<std::size_t>(n));
  }
  // Without a line break find_first_of gives npos and substr keeps everything. `abc \r\nxyz`
  // becomes `abc ` here and `abc` after the loop below, which trims spaces and tabs at the end
  // only. An empty file gives an empty key, not an error.
  key = key.substr(0, key.find_first_of("\r\n"));
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
  return key;
}

// Commands other than the three below yield an object with just their name. Line breaks inside a
// text are escaped by the dump, so an event stays on one line.
std::string event_line(const AppCommand& command) {
  ordered_json line;
  line["command"] = std::string(command_name(command));
  if (const auto* ready = std::get_if<cmd::TranscriptReady>(&command)) {
    line["text"] = ready->text;
  } else if (const auto* failed = std::get_if<cmd::TranscriptionFailed>(&command)) {
    line["message"] = failed->message;
  } else if (const auto* refreshed = std::get_if<cmd::SessionRefreshed>(&command)) {
    // The same object, fields and order as the configuration file holds it.
    line["auth"] = ordered_json::parse(serialize_auth(refreshed->auth));
  }
  // With the default handler the dump would throw on text that is not valid UTF-8; here the bad
  // bytes are replaced.
  return line.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

// The configuration, engine options and session are checked before the recording is copied, so a
// run refused for one of them leaves no temporary file.
int transcribe(const Args& args) {
  std::optional<std::filesystem::path> file;
  std::optional<std::filesystem::path> explicit_config;
  bool events = false;
  std::optional<std::string> engine_url;
  std::optional<std::string> model;
  std::optional<std::filesystem::path> api_key_file;
  // An option that takes a value consumes the next argument whatever it looks like: `--model
  // --events` sets the model to `--events` and does not turn events on.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--events") {
      events = true;
    } else if (args[i] == "--engine-url") {
      if (i + 1 >= args.size()) return usage_error("--engine-url needs a URL");
      engine_url = args[++i];
    } else if (args[i] == "--model") {
      if (i + 1 >= args.size()) return usage_error("--model needs a MODEL");
      model = args[++i];
    } else if (args[i] == "--api-key-file") {
      if (i + 1 >= args.size()) return usage_error("--api-key-file needs a PATH");
      api_key_file = args[++i];
    } else if (args[i] == "--config") {
      if (i + 1 >= args.size()) return usage_error("--config needs a PATH");
      explicit_config = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-' && args[i] != "-") {
      return usage_error("unknown option '" + args[i] + "'");
    } else if (!file) {
      // A lone `-` arrives here as well and is opened as a file of that name, not as standard
      // input.
      file = args[i];
    } else {
      return usage_error("unexpected argument '" + args[i] + "'");
    }
  }
  if (!file) return usage_error("missing FILE");

  const auto resolved_path = resolve_config_path(explicit_config);
  if (!resolved_path) return 1;
  const std::filesystem::path& path = *resolved_path;
  auto loaded = AppConfig::load(path);
  if (!loaded) {
    std::fprintf(stderr, "mirvo transcribe: %s\n", loaded.error().c_str());
    return 2;
  }
  AppConfig config = std::move(*loaded);
  // The options replace the configured engine for this run only; nothing of them is saved.
  if (engine_url || model || api_key_file) {
    // Starts from the configured engine, so `--model` alone keeps its URL and key.
    EngineConfig engine = config.engine.value_or(EngineConfig{});
    if (engine_url) engine.base_url = *engine_url;
    if (model) engine.model = *model;
    if (api_key_file) {
      auto key = read_api_key(*api_key_file);
      if (!key) {
        std::fprintf(stderr, "mirvo transcribe: %s\n", key.error().c_str());
        return 2;
      }
      engine.api_key = std::move(*key);
    }
    // Checked after the options are merged in, so either may be left out when the configured
    // engine supplies it.
    if (engine.base_url.empty()) return usage_error("--engine-url is needed without an engine");
    if (engine.model.empty()) return usage_error("--model is needed without an engine");
    config.engine = std::move(engine);
  }
  if (!ready_to_transcribe(config)) {
    std::fprintf(stderr,
                 "mirvo transcribe: no session or engine in %s; sign in first (mirvo login)\n",
                 path.c_str());
    return 2;
  }

  auto recording = private_copy(*file);
  if (!recording) {
    std::fprintf(stderr, "mirvo transcribe: %s\n", recording.error().c_str());
    return 1;
  }

  // The copy belongs to the run from here on. The options leave keep_failed_in unset, which lets
  // run_and_print delete the copy if the worker cannot start.
  return run_and_print(config, path, *recording, cloud::TranscriptionOptions{}, events);
}

// Shared with `mirvo retry`. `config` is changed and written to `path` when the session is
// refreshed during the run.
int run_and_print(AppConfig& config, const std::filesystem::path& path,
                  const std::filesystem::path& recording, cloud::TranscriptionOptions options,
                  bool events) {
  Channel channel = make_channel();
  // The app's worker body, on a thread of our own that we join: the tool must not exit while
  // the worker is still winding down. The worker holds the only sender, so the channel closes
  // once it is done, files deleted included.
  std::thread worker;
  // Read now because `options` is moved into the thread below, while the handler still needs the
  // answer.
  const bool keeps_failures = options.keep_failed_in.has_value();
  try {
    // The user's own engine when one is set up, as in the app.
    TranscriptionTarget target = engine_configured(config)
                                     ? TranscriptionTarget(*config.engine)
                                     : TranscriptionTarget(config.auth.value_or(AuthConfig{}));
    worker = std::thread(cloud::transcription_worker, std::move(channel.sender), std::move(target),
                         recording, std::move(options));
  } catch (const std::system_error& e) {
    // The worker never ran, so the temporary copy has to be removed here. With keep_failed_in set,
    // the recording is one the user kept and must stay for another try.
    if (!keeps_failures) {
      std::error_code ignored;
      std::filesystem::remove(recording, ignored);
    }
    std::fprintf(stderr, "Não foi possível iniciar a transcrição: %s\n",
                 error_text(e.code().value()).c_str());
    return 1;
  }

  // Stays 1 if the channel closes without any outcome, so a silent end counts as a failure.
  int status = 1;
  bool wrote_text = false;
  for (;;) {
    auto command = channel.receiver.recv_for(std::chrono::milliseconds(200));
    if (!command) {
      // An empty result can be a mere timeout; only a closed channel ends the loop.
      if (channel.receiver.closed()) break;
      continue;
    }
    if (events) {
      std::printf("%s\n", event_line(*command).c_str());
      // Flushed per event so that a reader on a pipe sees each one as it happens.
      std::fflush(stdout);
    }
    // Saved at once rather than at the end, so the new session is kept even if the transcription
    // fails later. A failed save is only logged and leaves the exit status alone.
    if (const auto* refreshed = std::get_if<cmd::SessionRefreshed>(&*command)) {
      config.auth = refreshed->auth;
      if (auto saved = config.save(path); !saved) {
        log_line("failed to save refreshed auth config: " + saved.error());
      }
    } else if (const auto* ready = std::get_if<cmd::TranscriptReady>(&*command)) {
      if (!events) {
        std::fwrite(ready->text.data(), 1, ready->text.size(), stdout);
        std::fflush(stdout);
        wrote_text = true;
      }
    } else if (std::holds_alternative<cmd::TranscriptionFinished>(*command)) {
      status = 0;
    } else if (std::holds_alternative<cmd::NoSpeechDetected>(*command)) {
      // A status of its own lets scripts tell a silent recording from a failure.
      status = 3;
      if (!events)
        std::fprintf(stderr, "%s\n", cloud::TranscriptionError::no_speech().user_message().c_str());
    } else if (const auto* failed = std::get_if<cmd::TranscriptionFailed>(&*command)) {
      status = 1;
      if (!events) std::fprintf(stderr, "%s\n", failed->message.c_str());
    }
  }
  // A std::thread destroyed while still joinable terminates the program, so the join must come
  // before the return.
  worker.join();
  // Ends the text with one line break. wrote_text covers a run that printed text and then failed:
  // status is 1, yet the line still needs its end. Event lines already carry theirs.
  if (!events && (status == 0 || wrote_text)) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }
  return status;
}

}  // namespace mirvo::cli
