// mirvo login: the browser login from a terminal (headless machines, support).
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "cloud/login/login_poller.h"
#include "cloud/login/login_state.h"
#include "commands.h"
#include "config_option.h"
#include "core/channel.h"
#include "core/config.h"

extern char** environ;

namespace mirvo::cli {

namespace {

bool desktop_session_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// Hands the URL to the desktop's opener. The URL is one argument of a direct exec,
// never shell text; a missing opener only means the user copies the printed URL.
void open_in_browser(const std::string& url) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Not waited for: some openers run the browser in the foreground, and the login must
  // be reported as soon as the poller has it. The child is reaped when this process ends.
  pid_t pid = 0;
  posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "mirvo login: %s\nusage: mirvo login [--config PATH]\n", what.c_str());
  return 2;
}

}  // namespace

int login(const Args& args) {
  std::optional<std::filesystem::path> explicit_path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size()) {
      explicit_path = args[++i];
    } else {
      return usage_error("unexpected argument '" + args[i] + "'");
    }
  }

  const auto resolved_path = resolve_config_path(explicit_path);
  if (!resolved_path) return 1;
  const std::filesystem::path& path = *resolved_path;
  // As in the app: a configuration that cannot be read counts as no configuration.
  auto loaded = AppConfig::load(path);
  AppConfig config = loaded ? std::move(*loaded) : AppConfig::defaults();

  // The same state, URLs and poll as the app's browser login. A terminal has nothing else
  // to do meanwhile, so the poll runs here rather than on a thread of its own: the process
  // ends only once the poll has, with every connection closed.
  const auto made = login::make_login_state();
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  const std::string& state = *made;
  const login::LoginUrls urls = login::build_login_urls(config.platform_url, state);
  // The URL stands alone on its line so scripts and terminals can pick it up.
  std::printf("Abra esta página no navegador para entrar:\n%s\n", urls.page.c_str());
  std::fflush(stdout);
  if (desktop_session_available()) open_in_browser(urls.page);

  Channel channel = make_channel();
  login::poll_for_login(channel.sender, urls.poll, state, {});
  // The poll ends with exactly one of the two outcomes.
  auto command = channel.receiver.try_recv();
  if (!command) {
    std::fputs("login polling ended without a result\n", stderr);
    return 1;
  }
  if (auto* failed = std::get_if<cmd::LoginFailed>(&*command)) {
    std::fprintf(stderr, "%s\n", failed->message.c_str());
    return 1;
  }
  const auto& succeeded = std::get<cmd::LoginSucceeded>(*command);
  config.auth = succeeded.auth;
  if (auto saved = config.save(path); !saved) {
    std::fprintf(stderr, "failed to save auth config: %s\n", saved.error().c_str());
    return 1;
  }
  std::printf("Logado: %s\n", succeeded.auth.user_email.c_str());
  return 0;
}

}  // namespace mirvo::cli
