// How a run answers SIGTERM and SIGINT (systemctl stop, a shutdown, Ctrl-C):
// the first asks the run to end early and cleanly, a second one ends the
// process at once with status 128 + the signal's number, and a run that has
// not ended some time after the first is ended by the overdue action, so
// that the service manager never has to kill it.
#pragma once

#include <chrono>
#include <functional>

#include "support/error.h"
#include "support/run_stop.h"

namespace suggest {

struct StopSignalOptions {
  // From the first signal to the overdue action: under the 30 s a stop may
  // take before anyone should have to kill the process.
  std::chrono::milliseconds overdueAfter{28 * 1000};
  // Runs on the watcher's thread when the run is overdue, with the first
  // signal's number; must end the process.
  std::function<void(int signal)> overdue;
};

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread
// started from it afterwards: call it before any other thread starts. Then
// waits for them on a thread of its own; the first one logs a line and
// requests stop. Errors: the thread could not be started ("starting the
// signal watcher: ...").
Status watchStopSignals(RunStop& stop, StopSignalOptions options);

// "SIGTERM", "SIGINT", or "signal N".
const char* signalName(int signal);

}  // namespace suggest
