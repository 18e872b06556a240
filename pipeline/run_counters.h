// What the keyword pipeline did during a run, for the run summary and the
// exit status. Written by every chunk task, read by the driver at the end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "pipeline/filter.h"
#include "support/mutex.h"

namespace suggest {

// Every member may be written and read from any number of threads at once.
struct PipelineCounters {
  std::atomic<int64_t> rowsRead{0};
  std::atomic<int64_t> rowReadErrors{0};
  std::atomic<int64_t> skippedNoKeyword{0};     // NULL or empty keyword
  std::atomic<int64_t> skippedEmptyCleaned{0};  // cleaned to the empty text
  std::atomic<int64_t> skippedNotLarger{0};     // wordMap already held an equal or larger count
  std::array<std::atomic<int64_t>, kFilterRuleCount> filtered{};  // indexed by FilterRule
  std::atomic<int64_t> handedOff{0};            // requests given to the sink
  std::atomic<int64_t> chunksFailed{0};
  std::atomic<int64_t> chunksCutShort{0};       // a stop of the run ended them before their last row

  void recordFailedChunk(int64_t idFlag) {
    chunksFailed.fetch_add(1);
    MutexLock lock(mu);
    if (failedChunkIds.size() < kFailedIdsKept) failedChunkIds.push_back(idFlag);
  }
  std::vector<int64_t> firstFailedChunkIds() {
    MutexLock lock(mu);
    return failedChunkIds;
  }

 private:
  static constexpr size_t kFailedIdsKept = 20;
  Mutex mu;
  std::vector<int64_t> failedChunkIds GUARDED_BY(mu);
};

}  // namespace suggest
