/*
 * Runs sway as a child process under its own user and hands back a desktop only once it is usable.
 * `start` prepares a runtime directory, writes the configuration there, launches sway and then
 * polls the directory: first for a socket that answers, then for the file holding the X display's
 * name. A step that fails goes through `failed`, which stores the reason where `start_error` reads
 * it. The paths found on the way are kept in the object, and the client environment and the sway
 * commands are built from them.
 */
#include "support/wayland_desktop.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/desktop_user.h"
#include "support/wait_until.h"

namespace mirvo::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One string for the whole process: a later failure overwrites it, and a successful start does not
// clear it, so it has meaning only right after `start` gave none.
std::string& last_error() {
  static std::string error;
  return error;
}

std::optional<WaylandDesktop> failed(const std::string& why) {
  last_error() = why;
  return std::nullopt;
}

std::string user_name(uid_t uid) {
  if (const passwd* found = ::getpwuid(uid)) return found->pw_name;
  return std::to_string(uid);
}

// The first entry of `dir` whose name starts with `prefix` and is not a lock file.
std::optional<fs::path> entry_starting_with(const fs::path& dir, const std::string& prefix) {
  // With `ec`, a directory that cannot be opened counts as having no entries instead of throwing.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // libwayland puts "wayland-1.lock" beside "wayland-1", and entries come in no set order, so
    // the lock file could be met first.
    if (name.rfind(prefix, 0) == 0 && name.find(".lock") == std::string::npos) {
      return entry.path();
    }
  }
  return std::nullopt;
}

// Whether a Wayland client gets an answer on `socket`.
bool answers(const std::string& socket) {
  struct Disconnect {
    void operator()(wl_display* d) const { wl_display_disconnect(d); }
  };
  // Connecting alone proves little, as the kernel accepts it while the compositor is still busy;
  // the round trip succeeds only when the compositor has handled a request. A null display skips
  // it.
  std::unique_ptr<wl_display, Disconnect> display(wl_display_connect(socket.c_str()));
  return display && wl_display_roundtrip(display.get()) >= 0;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

const std::string& WaylandDesktop::start_error() { return last_error(); }

WaylandDesktop::~WaylandDesktop() = default;

std::optional<WaylandDesktop> WaylandDesktop::start(const WaylandDesktopOptions& options) {
  // A root test runs the compositor as a user of its own.
  auto user = desktop_user("mirvo-wayland");
  if (!user) return failed("could not make the user mirvo-wayland");
  const uid_t uid = user->uid;
  const gid_t gid = user->gid;
  const std::vector<std::string> run_as = user->run_as;

  TempDir dir("mirvo-wayland");
  if (dir.path().empty()) return failed("could not make a runtime directory");
  const std::string runtime = dir.path().string();
  if (::chown(runtime.c_str(), uid, gid) != 0 || ::chmod(runtime.c_str(), 0700) != 0) {
    return failed("could not hand the runtime directory to the compositor's user");
  }

  // XWayland starts on its first client: the one that lets the test's user in and writes
  // the display's name where the test reads it.
  const std::string display_file = runtime + "/x-display";
  const std::string config_path = runtime + "/sway.config";
  {
    // The block closes the stream, so the file is complete on disk before sway is started on it.
    std::ofstream config(config_path);
    config << "output HEADLESS-1 resolution " << options.width << "x" << options.height << "\n"
           << "xwayland enable\n";
    if (!options.layouts.empty()) {
      config << "input type:keyboard xkb_layout " << options.layouts << "\n";
    }
    for (const auto& line : options.config) config << line << "\n";
    // The name is written to a ".new" file and renamed, so the polling below never reads half a
    // name. xhost runs before that, so the file appears only after access was requested.
    config << "exec sh -c 'xhost +SI:localuser:" << user_name(::getuid())
           << " >/dev/null; echo \"$DISPLAY\" > " << display_file << ".new && mv " << display_file
           << ".new " << display_file << "'\n";
    if (!config) return failed("could not write the sway configuration");
  }
  ::chmod(config_path.c_str(), 0644);

  // Its log goes to a file: a pipe nobody reads would stop it once full.
  const std::string log_path = runtime + "/sway.log";
  // `env -i` keeps the test's own variables, such as its DISPLAY, away from sway. Each `exec`
  // replaces the shell, so none is left between the child process and sway.
  std::vector<std::string> argv = run_as;
  argv.insert(argv.end(), {"sh", "-c",
                           "exec env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=" + runtime +
                               " XDG_RUNTIME_DIR=" + runtime +
                               " WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1"
                               " WLR_RENDERER=pixman sway -c " +
                               config_path + " 2>" + log_path});
  ChildOptions child_options;
  child_options.out = Output::discard;
  child_options.err = Output::discard;
  ChildProcess sway(argv, child_options);
  if (!sway.error().empty()) return failed("could not start sway: " + sway.error());
  // From here `desktop` owns both: an early return stops sway and then removes the directory. The
  // failure messages below read the log before that happens.
  WaylandDesktop desktop(std::move(dir), std::move(sway));
  desktop.runtime_ = runtime;
  ::chmod(desktop.clients_dir_.path().c_str(), 0700);
  desktop.run_as_ = run_as;

  auto exited = [&desktop] { return desktop.sway_.wait(0ms).has_value(); };
  std::optional<fs::path> socket;
  const bool up = wait_until(
      [&] {
        // Sway ending also ends the wait, so a broken configuration does not cost the full 20 s.
        // `up` can therefore be true without a desktop, which is why the socket and the exit are
        // checked again afterwards.
        if (exited()) return true;
        socket = entry_starting_with(runtime, "wayland-");
        return socket && answers(socket->string());
      },
      20s);
  if (!up || !socket || exited()) {
    return failed("sway did not start: " + read_file(log_path));
  }
  desktop.socket_ = socket->string();
  // A missing IPC socket does not fail the start; `ipc_` stays empty and `sway_command` then
  // returns -1.
  if (auto ipc = entry_starting_with(runtime, "sway-ipc.")) desktop.ipc_ = ipc->string();

  const bool x_up = wait_until([&] { return exited() || !read_file(display_file).empty(); }, 20s);
  if (!x_up || exited()) return failed("XWayland did not start: " + read_file(log_path));
  std::string x_display = read_file(display_file);
  // `echo` ends the name with a newline: ":0\n" becomes ":0".
  while (!x_display.empty() && (x_display.back() == '\n' || x_display.back() == ' ')) {
    x_display.pop_back();
  }
  desktop.x_display_ = x_display;
  return desktop;
}

Environment WaylandDesktop::client_environment() const {
  Environment env;
  env.set["WAYLAND_DISPLAY"] = socket_;
  env.set["DISPLAY"] = x_display_;
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
    env.set["XDG_RUNTIME_DIR"] = clients_dir_.path().string();
  }
  return env;
}

void WaylandDesktop::export_environment() const {
  // The loop's reference to the member keeps the returned temporary alive until the loop ends.
  for (const auto& [name, value] : client_environment().set) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

int WaylandDesktop::sway_command(const std::string& command) const {
  if (ipc_.empty()) return -1;
  return run({"swaymsg", "-s", ipc_, command});
}

}  // namespace mirvo::testing
