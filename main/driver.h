// The task driver: one run from the warehouse to the cluster.
#pragma once

#include <functional>

#include "main/settings.h"
#include "report/run_report.h"

namespace suggest {

// Runs the task with settings already read and t2s installed; returns the
// process exit status (0 all delivered, 1 something lost). A stop ends the
// process from inside with status 2.
// The report shows the progress of the chunks and receives the counts.
int runTask(const RunSettings& settings, RunReport& report);

// Ends the process at once: the error text on the log, the stop hook, exit
// status 2.
[[noreturn]] void stopRun(const Error& error);

// Runs in stopRun just before the process ends, on the stopping thread: the
// one thing a stop still does (the run report's metrics file).
void setStopHook(std::function<void()> hook);

}  // namespace suggest
