// What a run tells about itself besides its console lines: the progress line
// on a terminal while its chunks run, and the metrics file when it ends,
// stops included. It reads counts only. One per process, used from the main
// thread (a stop runs finish() on the thread that stops).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "report/progress_line.h"
#include "report/run_counts.h"

namespace suggest {

class RunReport {
 public:
  // metricsFile "" writes no metrics file. The run's clock starts here.
  explicit RunReport(std::string metricsFile);

  // Fails when the line's thread cannot be started.
  Status startProgress(ProgressLine::Sampler sampler);
  void stopProgress();

  // Where the counts come from while the run goes on, so that a stop
  // reports what was counted until then. The source must stay valid until
  // setCounts() replaces it.
  void watchCounts(std::function<RunCounts()> source);

  // The counts the metrics file reports; a run that never sets or watches
  // them reports 0.
  void setCounts(RunCounts counts);

  // The run's size guard started no chunk: the run may end with status 0,
  // but the metrics file does not count it as a success.
  void setSizeGuardStopped() { sizeGuardStopped_ = true; }

  // Ends the progress line and writes the metrics file. A file that cannot
  // be written is logged and changes nothing else. Only the first call counts.
  void finish(int exitStatus);

 private:
  const std::string metricsFile_;
  const std::chrono::steady_clock::time_point started_;
  std::unique_ptr<ProgressLine> progress_;
  std::function<RunCounts()> countsSource_;
  RunCounts counts_;
  bool sizeGuardStopped_ = false;
  bool finished_ = false;
};

}  // namespace suggest
