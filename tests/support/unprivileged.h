// For test steps that root would pass whatever the code does, since root may
// read and write any file: the step runs in a child process (a death test's,
// or one the test forks) that first gives its privileges up.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace suggest::testing {

// Makes this process nobody:nogroup without supplementary groups when it
// runs as root; a process that is not root already has nothing to give up.
// False when that could not be done. There is no way back: call it in a
// child.
inline bool becomeUnprivileged() {
  if (::geteuid() != 0) return true;
  const passwd* user = ::getpwnam("nobody");
  const group* group = ::getgrnam("nogroup");
  if (user == nullptr || group == nullptr) return false;
  return ::setgroups(0, nullptr) == 0 && ::setgid(group->gr_gid) == 0 && ::setuid(user->pw_uid) == 0 &&
         ::geteuid() != 0;
}

}  // namespace suggest::testing
