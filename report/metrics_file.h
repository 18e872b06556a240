// The Prometheus metrics file of a run, for node_exporter's textfile
// collector: gauges named suggest_rebuild_*, written once at the end of every
// run (stops included) to a temporary file beside the target and renamed over
// it, so that a scrape never sees half a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "report/run_counts.h"
#include "support/error.h"

namespace suggest {

struct RunMetrics {
  double endedAt = 0;          // seconds since the epoch, when the run ended
  double durationSeconds = 0;  // from process start to the end
  int exitStatus = 0;
  // The last run that ended with exit status 0 and was not stopped by the
  // size guard: this one, or the one the previous file named; nullopt when
  // no run is known to have succeeded.
  std::optional<double> lastSuccessAt;
  // The table held no more rows than the size guard wants, so no chunk was
  // read: status 0, yet no success.
  bool sizeGuardStopped = false;
  RunCounts counts;
};

// The file's text: HELP and TYPE lines, one sample per gauge, no timestamps.
std::string formatMetrics(const RunMetrics& metrics);

// suggest_rebuild_last_success_timestamp_seconds of a file's text, if any.
std::optional<double> lastSuccessIn(std::string_view text);

// The last success that the file at path names; nullopt when the file is
// missing or names none.
std::optional<double> readLastSuccess(const std::string& path);

// Writes text to path through a temporary file in the same directory (mode
// 0644, so that the exporter's user can read it) and a rename. Errors name
// the path and the reason; the temporary file is removed on failure.
Status writeFileAtomically(const std::string& path, std::string_view text);

}  // namespace suggest
