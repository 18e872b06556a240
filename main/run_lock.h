// The lock that keeps two rebuilds of one host from running at once: a file
// lock (support/file_lock.h) in the service's runtime folder, taken before
// a rebuild touches the warehouse or the cluster and held until the process
// ends. A generation records the lock its run held (generation_mark.h), so
// that a later run holding the same lock knows that run has ended.
#pragma once

#include <string>

#include "main/settings.h"
#include "support/error.h"

namespace suggest {

// The lock file when SUGGEST_LOCK_FILE is not set, the first that fits of:
//   $RUNTIME_DIRECTORY/lock       the unit's RuntimeDirectory=suggest-rebuild
//   /run/suggest-rebuild/lock     that folder kept or made by hand (root)
//   $XDG_RUNTIME_DIR/suggest-rebuild.lock, /tmp/suggest-rebuild-<uid>.lock
// The second is taken when the folder exists and the file is there or the
// folder can be written, so that a run by hand meets the service's lock.
std::string defaultLockFile(const EnvironmentLookup& getenv = defaultEnvironment());

// Takes the lock on path (empty: the default) and keeps it until the
// process ends. Returns "<host name>:<path>", what a generation's mark
// records. An error, worded for the log, when another run holds the lock
// or the file cannot be opened.
Result<std::string> holdRunLock(const std::string& path);

}  // namespace suggest
