#pragma once
// A desktop session of the tests, run by an unprivileged user of its own (compositors refuse
// to run as root, and a desktop portal serves only callers of its own user): a runtime
// directory handed to the user, a private session bus, programs started as the user with
// their output in a log file each, and commands run as the user inside the session.
//
// One session of a user at a time on the machine: a second one (another test run) waits for
// the first, whose end stops every process of the user — the bus starts helpers that would
// outlive it. When the test is not root, the session runs as the test's own user and nothing
// of that user is stopped.
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "support/child_process.h"
#include "support/desktop_user.h"
#include "support/temp_dir.h"

namespace mirvo::testing {

// The first of `candidates` (absolute paths) that exists and may be executed.
std::optional<std::string> first_program(const std::vector<std::string>& candidates);

class UserSession {
 public:
  // Starts the session of `user_name` (made when missing) with its bus. `environment`
  // ("NAME=value") goes to every command of the session, after its runtime directory (also
  // its home), bus and PATH. None when it could not; `error` says why.
  static std::optional<UserSession> start(const std::string& user_name,
                                          std::vector<std::string> environment, std::string& error);

  UserSession(UserSession&& other) noexcept;
  UserSession& operator=(UserSession&&) = delete;
  ~UserSession();

  const DesktopUser& user() const { return user_; }
  const std::string& runtime_dir() const { return runtime_; }
  // Gives `path` to the session's user.
  bool hand_over(const std::string& path) const;

  // `argv` run as the user, in the session.
  std::vector<std::string> command(const std::vector<std::string>& argv) const;
  // Starts `argv` as `command` does, with `environment` added; its output goes to the log
  // `name`. False when it did not start.
  bool launch(const std::string& name, const std::vector<std::string>& environment,
              const std::vector<std::string>& argv);
  // Waits until the program launched last owns `name` on the session's bus (or, with
  // `system`, on the system bus `environment` names); false when it ended first or did not
  // within 30 s. Asking does not start the name's service.
  bool wait_for_name(const std::string& name, const std::vector<std::string>& environment = {},
                     bool system = false);

  // WAYLAND_DISPLAY for the session's `socket` (its full path) and an XDG_RUNTIME_DIR for a
  // Wayland client of the test's own user.
  Environment wayland_client(const std::string& socket) const;
  // What a launched program wrote.
  std::string log(const std::string& name) const;
  // What the programs `names` wrote, each under its name; "(nothing logged)" when none did.
  std::string logs(const std::vector<std::string>& names) const;

 private:
  UserSession(UniqueFd lock, DesktopUser user, TempDir dir, std::vector<std::string> environment);
  void stop_user_processes() const;

  UniqueFd lock_;  // held while the session runs; released last
  DesktopUser user_;
  TempDir clients_dir_;
  TempDir dir_;  // the runtime directory
  std::string runtime_;
  std::vector<std::string> environment_;
  std::vector<ChildProcess> processes_;  // in the order launched; stopped in reverse
  bool active_ = true;                   // false once moved from
};

}  // namespace mirvo::testing
