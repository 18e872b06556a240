// The task driver: one run from the warehouse to the cluster.
#pragma once

namespace suggest {

struct RunSettings;

// Runs the task; returns the process exit status.
int runTask(const RunSettings& settings);

}  // namespace suggest
