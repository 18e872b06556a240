#include "report/run_report.h"

#include <utility>

#include "report/metrics_file.h"
#include "support/console.h"

namespace suggest {

RunReport::RunReport(std::string metricsFile)
    : metricsFile_(std::move(metricsFile)), started_(std::chrono::steady_clock::now()), counts_(emptyRunCounts()) {}

Status RunReport::startProgress(ProgressLine::Sampler sampler) {
  progress_ = std::make_unique<ProgressLine>(std::move(sampler));
  return progress_->started();
}

void RunReport::stopProgress() {
  if (progress_) progress_->stop();
}

void RunReport::watchCounts(std::function<RunCounts()> source) { countsSource_ = std::move(source); }

void RunReport::setCounts(RunCounts counts) {
  countsSource_ = nullptr;
  counts_ = std::move(counts);
}

void RunReport::finish(int exitStatus) {
  if (finished_) return;
  finished_ = true;
  stopProgress();
  if (metricsFile_.empty()) return;
  RunMetrics metrics;
  metrics.endedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  metrics.durationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  metrics.exitStatus = exitStatus;
  metrics.sizeGuardStopped = sizeGuardStopped_;
  metrics.lastSuccessAt = exitStatus == 0 && !sizeGuardStopped_ ? std::optional<double>(metrics.endedAt)
                                                                : readLastSuccess(metricsFile_);
  metrics.counts = countsSource_ ? countsSource_() : counts_;
  if (Status s = writeFileAtomically(metricsFile_, formatMetrics(metrics)); !s.ok()) logLine(s.error().text());
}

}  // namespace suggest
