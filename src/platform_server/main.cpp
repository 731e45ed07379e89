// mirvo-platform: a local stand-in for the Mirvo web platform and its authentication
// service, for development, demos and end-to-end tests. Loopback only.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "platform_state.h"
#include "routes.h"

namespace {

using mirvo::platform_server::PlatformState;

// Stops the server on SIGINT/SIGTERM. The signals are blocked in every thread and taken
// here with sigwait, so nothing runs inside a signal handler.
void watch_signals(sigset_t signals, httplib::Server& server, PlatformState& state) {
  int received = 0;
  sigwait(&signals, &received);
  state.stop();
  server.stop();
}

}  // namespace

int main(int argc, char** argv) {
  auto settings =
      mirvo::platform_server::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!settings) {
    std::fprintf(stderr, "mirvo-platform: %s\n%s", settings.error().c_str(),
                 mirvo::platform_server::usage_text());
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const int requested_port = settings->port;
  PlatformState state(std::move(*settings));
  httplib::Server server;
  // Silent streams hold a worker each; keep enough for the app's other requests.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_read_timeout(30, 0);
  mirvo::platform_server::install_login_routes(server, state);
  mirvo::platform_server::install_auth_routes(server, state);
  mirvo::platform_server::install_transcribe_routes(server, state);
  mirvo::platform_server::install_engine_routes(server, state);
  mirvo::platform_server::install_control_routes(server, state);

  const char* host = "127.0.0.1";
  int port = requested_port;
  if (port == 0) {
    port = server.bind_to_any_port(host);
  } else if (!server.bind_to_port(host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "mirvo-platform: cannot listen on %s:%d\n", host, requested_port);
    return 1;
  }
  const std::string base = "http://" + std::string(host) + ":" + std::to_string(port);
  state.set_base_url(base);

  std::thread signal_watcher(watch_signals, signals, std::ref(server), std::ref(state));
  signal_watcher.detach();

  std::printf("listening on %s\n", base.c_str());
  std::fflush(stdout);
  const bool ok = server.listen_after_bind();
  state.stop();
  return ok ? 0 : 1;
}
