// `mirvo retry`: transcribes the most recent kept recording of a failed dictation again,
// as the tray menu's "Tentar novamente" does; `--list` lists the kept recordings.
#include <cstdio>
#include <optional>
#include <string>

#include "commands.h"
#include "config_option.h"
#include "core/failed_dictations.h"
#include "transcribe_run.h"

namespace mirvo::cli {

namespace {

int usage_error(const std::string& message) {
  std::fprintf(stderr, "mirvo retry: %s\nusage: mirvo retry [--config PATH] [--list]\n",
               message.c_str());
  return 2;
}

}  // namespace

int retry(const Args& args) {
  std::optional<std::filesystem::path> explicit_config;
  bool list = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--list") {
      list = true;
    } else if (args[i] == "--config") {
      if (i + 1 >= args.size()) return usage_error("--config needs a PATH");
      explicit_config = args[++i];
    } else {
      return usage_error("unexpected argument '" + args[i] + "'");
    }
  }
  const auto folder = FailedDictations::default_folder();
  if (!folder) {
    std::fputs("mirvo retry: no home directory for the kept recordings\n", stderr);
    return 1;
  }
  const FailedDictations store(*folder);
  const auto kept = store.list();
  if (list) {
    for (const auto& file : kept) std::printf("%s\n", file.c_str());
    return 0;
  }
  if (kept.empty()) {
    std::fprintf(stderr, "mirvo retry: no failed dictation kept in %s\n", folder->c_str());
    return 1;
  }

  const auto resolved_path = resolve_config_path(explicit_config);
  if (!resolved_path) return 1;
  auto loaded = AppConfig::load(*resolved_path);
  if (!loaded) {
    std::fprintf(stderr, "mirvo retry: %s\n", loaded.error().c_str());
    return 2;
  }
  AppConfig config = std::move(*loaded);
  if (!ready_to_transcribe(config)) {
    std::fprintf(stderr, "mirvo retry: no session or engine in %s; sign in first (mirvo login)\n",
                 resolved_path->c_str());
    return 2;
  }
  // The worker deletes the file when the run succeeds and leaves it when it fails again.
  cloud::TranscriptionOptions options;
  options.keep_failed_in = *folder;
  return run_and_print(config, *resolved_path, kept.front(), std::move(options), false);
}

}  // namespace mirvo::cli
