/*
 * Starts the platform binary as a child process, learns its base URL from the first line it
 * prints, and ends it again on stop or destruction. The sign-in helper then runs the real login
 * poller against that URL and returns the resulting session.
 */
#include "platform_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "cloud/login/login_poller.h"
#include "cloud/login/login_state.h"
#include "core/channel.h"

extern char** environ;

namespace mirvo::hardening {

PlatformProcess::PlatformProcess(const std::vector<std::string>& flags) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args{MIRVO_PLATFORM_BINARY, "--port", "0"};
  args.insert(args.end(), flags.begin(), flags.end());
  // These pointers refer into `args`, which must not change or go away before the spawn.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe ends are close-on-exec, but the duplicate made here is not, so the child keeps just
  // its standard output. The parent closes its own write end below, so a child that dies early
  // shows up as end of file.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + args[0]);
  }

  std::string line;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);  // nothing else is read; the child ignores SIGPIPE
  const std::string prefix = "listening on ";
  if (line.rfind(prefix, 0) != 0 || line.find('\n') == std::string::npos) {
    // The destructor does not run when a constructor throws, so the child has to be ended here.
    stop();
    throw std::runtime_error("mirvo-platform did not start: " + line);
  }
  base_url_ = line.substr(prefix.size(), line.find('\n') - prefix.size());
}

PlatformProcess::~PlatformProcess() { stop(); }

// Waits up to 5 seconds (100 tries, 50 ms apart) after SIGTERM, then kills. Either way the child
// is reaped and pid_ becomes -1, so calling this again does nothing.
void PlatformProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

AuthConfig sign_in(const PlatformProcess& platform) {
  const std::string state = login::make_login_state().value_or(std::string("no-random-state"));
  Channel channel = make_channel();
  login::PollTiming timing;
  timing.interval = std::chrono::milliseconds(100);
  timing.deadline = std::chrono::milliseconds(10000);
  login::poll_for_login(channel.sender, login::build_login_urls(platform.base_url(), state).poll, state,
                        timing);
  // Does not wait: the poller must have put its result in the channel before returning. An empty
  // channel counts as a failed sign-in.
  auto command = channel.receiver.try_recv();
  if (!command || !std::holds_alternative<cmd::LoginSucceeded>(*command)) {
    throw std::runtime_error("signing in on mirvo-platform failed");
  }
  return std::get<cmd::LoginSucceeded>(*command).auth;
}

}  // namespace mirvo::hardening
