/*
 * Chooses the account a desktop runs under: a root test gets a named system user, added if
 * missing, with a setpriv prefix, while another test gets itself with an empty prefix.
 */
#include "support/desktop_user.h"

#include <pwd.h>
#include <unistd.h>

#include "support/child_process.h"

namespace mirvo::testing {

namespace {

std::optional<DesktopUser> found(const std::string& name) {
  const passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr) return std::nullopt;
  DesktopUser user;
  user.uid = entry->pw_uid;
  user.gid = entry->pw_gid;
  user.name = entry->pw_name;
  // The closing -- ends setpriv's own options, so a command can be appended as it is.
  user.run_as = {"setpriv", "--reuid=" + std::to_string(user.uid),
                 "--regid=" + std::to_string(user.gid), "--clear-groups", "--"};
  return user;
}

}  // namespace

std::optional<DesktopUser> desktop_user(const std::string& name) {
  if (::getuid() != 0) {
    DesktopUser self;
    self.uid = ::getuid();
    self.gid = ::getgid();
    if (const passwd* entry = ::getpwuid(self.uid)) {
      self.name = entry->pw_name;
    } else {
      self.name = std::to_string(self.uid);
    }
    return self;
  }
  if (auto user = found(name)) return user;
  // Another test may be making it at the same moment: its absence is looked up again after.
  run({"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
       "/usr/sbin/nologin", name});
  // This lookup alone decides, not the exit status of useradd, so losing the race still finds the
  // user.
  return found(name);
}

}  // namespace mirvo::testing
