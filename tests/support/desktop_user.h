#pragma once
// The unprivileged user a desktop of the tests runs as: compositors refuse to run as root,
// and a desktop portal only serves callers of its own user. Made the first time it is asked
// for (a system user without a home or a login shell), reused afterwards.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace mirvo::testing {

struct DesktopUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  // The prefix that runs a command as this user (empty when the test is not root: then the
  // desktop runs as the test's own user).
  std::vector<std::string> run_as;
};

// The user named `name` when the test runs as root, else the test's own user; none when the
// user could not be made.
std::optional<DesktopUser> desktop_user(const std::string& name);

}  // namespace mirvo::testing
