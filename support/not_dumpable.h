// Keeps the process's memory to itself once it holds passwords and keys: no
// core dump of it, and its /proc files and ptrace closed to other processes
// of the same user.
#pragma once

#include "support/error.h"

namespace suggest {

// prctl(PR_SET_DUMPABLE, 0) on the whole process. Stays in force for the
// process's life; an error names the reason.
Status makeNotDumpable();

}  // namespace suggest
