// The task driver: one run from the warehouse to the cluster.
#pragma once

#include "main/settings.h"

namespace suggest {

// Runs the task with settings already read and t2s installed; returns the
// process exit status (0 all delivered, 1 something lost). A stop ends the
// process from inside with status 2.
int runTask(const RunSettings& settings);

// Ends the process at once: the error text on the log, exit status 2.
[[noreturn]] void stopRun(const Error& error);

}  // namespace suggest
