// The task driver: one run from the warehouse to the cluster.
#pragma once

#include <functional>

#include "main/settings.h"
#include "report/run_report.h"
#include "support/run_stop.h"

namespace suggest {

// Runs the task with settings already read and t2s installed; returns the
// process exit status (0 all delivered, 1 something lost, or the run was
// asked to stop before it read its table whole). A stop ends the process
// from inside with status 2.
// The report shows the progress of the chunks and receives the counts.
// When runStop is requested (a stop signal), no new chunk starts, the chunk
// tasks end at their next row, the final flush is bounded and a rebuild
// leaves the alias as it was.
int runTask(const RunSettings& settings, RunReport& report, RunStop& runStop);

// Ends the process at once: the error text on the log, the stop hook, exit
// status 2.
[[noreturn]] void stopRun(const Error& error);

// Runs in stopRun just before the process ends, on the stopping thread: the
// one thing a stop still does (the run report's metrics file).
void setStopHook(std::function<void()> hook);

}  // namespace suggest
