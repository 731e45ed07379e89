/*
 * Brings up the display and sound servers that desktop tests need, each owned by an object whose
 * child process ends with it. Both starts return only once the server has answered: the X server
 * by writing its display number to a pipe, the sound server by accepting a pactl query. X clients
 * get DISPLAY through their own environment, while the sound settings go into the test process
 * itself and reach every child started later.
 */
#include "support/desktop_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "support/wait_until.h"

namespace mirvo::testing {

using namespace std::chrono_literals;

std::optional<XServer> XServer::start(const XServerOptions& options) {
  // -displayfd: the server picks a free display number itself and writes it to the fd once
  // it accepts connections. Only the write end is inherited.
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> argv = {
      "Xvfb",
      "-displayfd",
      std::to_string(fds[1]),
      "-screen",
      "0",
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
      "-nolisten",
      "tcp"};
  argv.insert(argv.end(), options.extra.begin(), options.extra.end());
  ChildOptions quiet;
  quiet.out = Output::discard;
  quiet.err = Output::discard;
  ChildProcess child(argv, quiet);
  ::close(fds[1]);
  std::string number;
  if (child.error().empty()) {
    pollfd p{fds[0], POLLIN, 0};
    // The parent's write end is closed by now, so a server that dies gives end of file instead of
    // a hang. The 20 s limit applies to each byte, not to the whole number. Reading "99\n" leads
    // to display ":99".
    char c;
    while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  }
  ::close(fds[0]);
  // Returning here destroys `child`, which stops a server that never reported.
  if (number.empty()) return std::nullopt;
  return XServer(std::move(child), ":" + number);
}

ChildProcess XServer::client(const std::vector<std::string>& argv) const {
  ChildOptions options;
  options.environment.set["DISPLAY"] = display_;
  options.out = Output::discard;
  options.err = Output::discard;
  return ChildProcess(argv, options);
}

std::string XServer::output_of(const std::vector<std::string>& argv) const {
  ChildOptions options;
  options.environment.set["DISPLAY"] = display_;
  options.err = Output::discard;
  ChildProcess child(argv, options);
  // The exit status itself is not examined: a command that fails still returns what it printed.
  if (!child.error().empty() || !child.wait(30s)) return {};
  return child.out();
}

std::optional<SoundServer> SoundServer::start(bool microphone) {
  TempDir dir("mirvo-pulse");
  if (dir.path().empty()) return std::nullopt;
  ::chmod(dir.path().c_str(), 0700);
  const std::string runtime = dir.path().string();
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + runtime + "/pulse/native").c_str(), 1);
  ChildOptions options;
  options.out = Output::discard;
  options.err = Output::inherit;  // only errors are logged
  ChildProcess child(
      {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--log-target=stderr",
       "--log-level=error", "-L", "module-native-protocol-unix", "-L",
       "module-null-sink sink_name=vmic_sink", "-L", "module-always-sink"},
      options);
  if (!child.error().empty()) return std::nullopt;
  // From here `server` owns the directory and the process, so a failed wait below cleans up both.
  SoundServer server(std::move(dir), std::move(child));
  if (!wait_until([] { return run({"pactl", "info"}) == 0; }, 20s)) return std::nullopt;
  run({"pactl", "set-default-sink", "vmic_sink"});
  if (microphone) {
    // The monitor carries whatever is played into vmic_sink, so sound sent to that sink is heard
    // on the vmic source.
    run({"pactl", "load-module", "module-remap-source", "master=vmic_sink.monitor",
         "source_name=vmic"});
    run({"pactl", "set-default-source", "vmic"});
  }
  return server;
}

// Starting another SoundServer repoints these variables; calling this makes later children use
// this one again.
void SoundServer::export_environment() const {
  const std::string runtime = dir_.path().string();
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + runtime + "/pulse/native").c_str(), 1);
}

}  // namespace mirvo::testing
