// The progress of a run on a terminal: one line on standard error that
// rewrites itself about once a second with the chunks done of all, rows read
// a second, documents delivered and an estimate of the time left. When
// standard error is not a terminal (cron, systemd, CI) nothing of it is
// written; standard output is never touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "support/error.h"
#include "support/periodic_thread.h"

namespace suggest {

struct ProgressSample {
  int64_t chunksDone = 0;
  int64_t chunksTotal = 0;
  int64_t rowsRead = 0;
  int64_t delivered = 0;
};

// "chunks 12/151, 23456 rows/s, 1234 documents delivered, 0:42 left"; the
// time left is "?" until a chunk is done.
std::string formatProgress(const ProgressSample& sample, double elapsedSeconds);

// Construct and stop from one thread; the sampler runs on the line's own
// thread and must be safe to call while the run goes on.
class ProgressLine {
 public:
  using Sampler = std::function<ProgressSample()>;

  // Draws at once and then every interval, if standard error is a terminal.
  // Check started().
  explicit ProgressLine(Sampler sampler, std::chrono::milliseconds interval = std::chrono::seconds(1));
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws the last sample and leaves it on a line of its own. Idempotent.
  void stop();

  // Nothing, or why its thread could not be started ("starting the progress
  // line: ..."); such a line has drawn once and stopped.
  const Status& started() const { return startError_; }

 private:
  void draw();

  Sampler sampler_;
  const std::chrono::steady_clock::time_point started_;
  bool drawing_ = false;  // the constructing thread's own: drawn and not stopped yet
  PeriodicThread ticker_;
  Status startError_;
};

}  // namespace suggest
