/*
 * Runs programs as one user in a private session with its own bus, runtime directory and bare
 * environment. start takes a per-user lock, clears leftover processes, prepares the directory and
 * brings up the bus; callers then alternate launch and wait_for_name, which watches the process
 * launched last. Each program's output goes to a log file in the runtime directory, from which log
 * and logs read. Destruction stops the processes in reverse order and then kills what else the
 * user still runs.
 */
#include "support/user_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

#include "support/wait_until.h"

namespace mirvo::testing {

using namespace std::chrono_literals;

std::optional<std::string> first_program(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates) {
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

std::optional<UserSession> UserSession::start(const std::string& user_name,
                                              std::vector<std::string> environment,
                                              std::string& error) {
  auto user = desktop_user(user_name);
  if (!user) {
    error = "could not make the user " + user_name;
    return std::nullopt;
  }
  // Another run's session on this machine runs as the same user: wait for it to end.
  UniqueFd lock(
      ::open(("/tmp/" + user_name + "-session.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) {
    error = "could not open the lock of the sessions of " + user_name;
    return std::nullopt;
  }
  // Tried without blocking so that the wait can end after 150 seconds. The kernel drops the lock
  // when its descriptor is closed, also when a test is killed, so the file itself may stay.
  if (!wait_until([&] { return ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0; }, 150s)) {
    error = "another session of " + user_name + " kept running on this machine";
    return std::nullopt;
  }
  TempDir dir(user_name);
  if (dir.path().empty()) {
    error = "could not make a runtime directory";
    return std::nullopt;
  }
  UserSession session(std::move(lock), std::move(*user), std::move(dir), std::move(environment));
  // Only right while the lock is held: it kills everything the user runs, which would otherwise
  // include another test's live session.
  session.stop_user_processes();  // left by a test that was killed
  if (!session.hand_over(session.runtime_) || ::chmod(session.runtime_.c_str(), 0700) != 0) {
    error = "could not hand the runtime directory to " + user_name;
    return std::nullopt;
  }
  ::chmod(session.clients_dir_.path().c_str(), 0700);
  if (!session.launch(
          "bus", {},
          {"dbus-daemon", "--session", "--address=unix:path=" + session.runtime_ + "/bus",
           "--nofork", "--nopidfile"}) ||
      !session.wait_for_name("org.freedesktop.DBus")) {
    error = "the session bus did not start: " + session.logs({"bus"});
    return std::nullopt;
  }
  return session;
}

// clients_dir_ and runtime_ are built from the members, as the parameters are already moved from;
// user_ and dir_ must therefore be declared before them.
UserSession::UserSession(UniqueFd lock, DesktopUser user, TempDir dir,
                         std::vector<std::string> environment)
    : lock_(std::move(lock)),
      user_(std::move(user)),
      clients_dir_(user_.name + "-clients"),
      dir_(std::move(dir)),
      runtime_(dir_.path().string()),
      environment_(std::move(environment)) {}

// The source becomes inactive, or its destructor would kill the processes of the session that has
// just moved here.
UserSession::UserSession(UserSession&& other) noexcept
    : lock_(std::move(other.lock_)),
      user_(std::move(other.user_)),
      clients_dir_(std::move(other.clients_dir_)),
      dir_(std::move(other.dir_)),
      runtime_(std::move(other.runtime_)),
      environment_(std::move(other.environment_)),
      processes_(std::move(other.processes_)),
      active_(std::exchange(other.active_, false)) {}

UserSession::~UserSession() {
  if (!active_) return;
  // The last launched first, the bus last.
  while (!processes_.empty()) processes_.pop_back();
  // Catches what the launched programs started themselves, such as services begun by the bus,
  // which processes_ does not hold.
  stop_user_processes();
}

// An empty run_as means the session shares the test's own user, where pkill would end the test
// too.
void UserSession::stop_user_processes() const {
  // Only a user of the session's own: never the test's.
  if (user_.run_as.empty()) return;
  run({"pkill", "-KILL", "-u", user_.name}, 10s);
  // A killed process takes a moment to vanish; pgrep exits with 0 as long as it finds one.
  wait_until([&] { return run({"pgrep", "-u", user_.name}, 10s) != 0; }, 10s);
}

bool UserSession::hand_over(const std::string& path) const {
  // Without root this still works, as the user is then the test's own and the owner does not
  // change.
  return ::chown(path.c_str(), user_.uid, user_.gid) == 0;
}

std::vector<std::string> UserSession::command(const std::vector<std::string>& argv) const {
  // The order matters: the user switch, env -i to drop the test's environment, the fixed
  // variables, the session's own, then argv. env reads NAME=value items up to the first other
  // word, so argv may begin with more of them, and a later one overrides an earlier one of the
  // same name.
  std::vector<std::string> command = user_.run_as;
  command.insert(command.end(), {"env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin",
                                 "HOME=" + runtime_, "XDG_RUNTIME_DIR=" + runtime_,
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime_ + "/bus"});
  command.insert(command.end(), environment_.begin(), environment_.end());
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

bool UserSession::launch(const std::string& name, const std::vector<std::string>& environment,
                         const std::vector<std::string>& argv) {
  // The output goes to a file: a pipe nobody reads would stop the program once full.
  std::string line = "exec";
  // Quoted so the shell passes each argument on unchanged; an argument must not contain a single
  // quote. For the bus the line begins exec 'dbus-daemon' '--session', and exec puts the program
  // in the shell's place, so the child watched and stopped is the program itself.
  for (const auto& arg : argv) line += " '" + arg + "'";
  line += " >" + runtime_ + "/" + name + ".log 2>&1";
  std::vector<std::string> with_environment = environment;
  with_environment.insert(with_environment.end(), {"sh", "-c", line});
  ChildOptions options;
  options.out = Output::discard;
  options.err = Output::discard;
  processes_.emplace_back(command(with_environment), options);
  // Tells only whether the child could be started; a program that exits right away is noticed by
  // wait_for_name.
  return processes_.back().error().empty();
}

bool UserSession::wait_for_name(const std::string& name,
                                const std::vector<std::string>& environment, bool system) {
  if (processes_.empty()) return false;
  // The last launched process is taken as the one that will own the name, so call this before
  // launching another.
  ChildProcess& process = processes_.back();
  auto owned = [&] {
    std::vector<std::string> ask = environment;
    ask.insert(ask.end(), {"dbus-send", system ? "--system" : "--session", "--print-reply",
                           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.GetNameOwner", "string:" + name});
    ChildOptions quiet;
    quiet.out = Output::discard;
    quiet.err = Output::discard;
    ChildProcess asking(command(ask), quiet);
    // dbus-send fails when the name has no owner yet.
    return asking.wait(10s) == 0;
  };
  // The poll also ends when the process exits, so a crash is reported at once instead of after 30
  // seconds; the second check turns that case into false.
  return wait_until([&] { return process.wait(0ms).has_value() || owned(); }, 30s) &&
         !process.wait(0ms).has_value();
}

Environment UserSession::wayland_client(const std::string& socket) const {
  Environment env;
  // A full path lets the client reach the socket while its XDG_RUNTIME_DIR is a separate directory
  // of the test's own user.
  env.set["WAYLAND_DISPLAY"] = runtime_ + "/" + socket;
  env.set["XDG_RUNTIME_DIR"] = clients_dir_.path().string();
  return env;
}

std::string UserSession::log(const std::string& name) const {
  // A log that does not exist reads as empty text, and logs then leaves that name out.
  std::ifstream in(runtime_ + "/" + name + ".log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string UserSession::logs(const std::vector<std::string>& names) const {
  std::string text;
  for (const auto& name : names) {
    const std::string written = log(name);
    if (!written.empty()) text += "\n--- " + name + ":\n" + written;
  }
  return text.empty() ? "(nothing logged)" : text;
}

}  // namespace mirvo::testing
