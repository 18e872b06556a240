// The numbers a run ends with, copied out of the pipeline's and the indexer's
// counters: what the metrics file reports. Plain values, read by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "index/bulk_indexer.h"
#include "pipeline/run_counters.h"

namespace suggest {

struct RunCounts {
  int64_t rowsRead = 0;
  int64_t rowReadErrors = 0;
  // Rows that gave no record: reason ("no_keyword", ...) and count.
  std::vector<std::pair<std::string, int64_t>> rowsSkipped;
  // Records the quality rules dropped: rule ("sensitive", ...) and count.
  std::vector<std::pair<std::string, int64_t>> recordsDropped;
  int64_t documentsSent = 0;
  int64_t documentsDelivered = 0;
  int64_t documentsRejected = 0;
  int64_t documentsSuperseded = 0;
  int64_t documentsUnconfirmed = 0;
  int64_t documentsPending = 0;
  int64_t chunksFailed = 0;
  int64_t wordMapKeywords = 0;
};

// A run that stopped before its first row, or never counted: every count 0,
// every reason and rule present.
RunCounts emptyRunCounts();

// Why a run that read its chunks and lost nothing still did not do its work:
// every row it read had a read error, or it delivered no document. Empty for
// a run that did; a run whose size guard started no chunk is not judged here.
std::string emptyRunReason(const RunCounts& counts);

// The counts of a run from what its parts counted. pipeline is read with
// atomic loads; the caller makes sure no chunk task still runs.
RunCounts collectRunCounts(const PipelineCounters& pipeline, const IndexerCounts& indexer, int64_t wordMapKeywords);

}  // namespace suggest
