#include "support/not_dumpable.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace suggest {

Status makeNotDumpable() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return Error(std::string("cannot mark the process not dumpable: ") + std::strerror(errno));
  }
  return Status::Ok();
}

}  // namespace suggest
