// The body of one chunk task: read the chunk, clean and de-duplicate each
// keyword, enrich and filter its record, and hand the survivors to the
// index output.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "pipeline/early_chunk_reads.h"
#include "pipeline/mysql_pool.h"
#include "pipeline/request_sink.h"
#include "pipeline/run_counters.h"
#include "pipeline/statistics_source.h"
#include "pipeline/word_map.h"
#include "support/run_stop.h"
#include "support/error.h"

namespace suggest {

// The pauses before each further attempt to read a chunk; a chunk is tried
// once plus once per pause.
struct ChunkRetry {
  std::vector<std::chrono::milliseconds> pauses{std::chrono::seconds(1), std::chrono::seconds(2),
                                                std::chrono::seconds(4)};
};

// What became of one chunk.
struct ChunkOutcome {
  int64_t idFlag = 0;
  bool failed = false;  // every attempt to read it failed; counted in chunksFailed
  bool cutShort = false;  // a stop ended it before its last row
  int attempts = 0;
  int64_t rowsRead = 0;
  int64_t handedOff = 0;
};

// Reads the chunk, retrying after each pause; logs each failed attempt.
// With firstAttempt, a read already made stands for the first attempt. A
// stop requested during a pause ends the retries with the last failure.
Result<QueryRows> readChunk(MysqlPool& pool, int64_t idFlag, const ChunkRetry& retry,
                            int* attempts = nullptr,
                            std::optional<Result<QueryRows>> firstAttempt = std::nullopt,
                            const RunStop* stop = nullptr);

// One chunk task. Prints "%d doing.\n" when it begins and "%d done.\n" when it
// ends, whatever became of its rows. The whole chunk is read, and its
// connection given back, before the first row is processed. earlyRead, when
// set, is the outcome of the chunk's first attempt, made before the task.
// When stop is requested, the task ends at the next row boundary: what it
// handed off stays handed off, the rest of its rows are left unread
// (counted in chunksCutShort, not as a failed chunk). Rows of earlyRead that
// it used go back to giveBackTo, the early reads that made them, when set.
ChunkOutcome queryIndex(int64_t idFlag, MysqlPool& pool, RequestSink& sink, WordMap& wordMap,
                        PipelineCounters& counters, const ChunkRetry& retry = ChunkRetry(),
                        std::optional<Result<QueryRows>> earlyRead = std::nullopt,
                        const RunStop* stop = nullptr, EarlyChunkReads* giveBackTo = nullptr);

// How many chunk threads a run uses. Each one reads its chunk, then does
// every row's work itself, serialisation included: more threads than cores
// only queue for them, and more than the pool's connections wait for one.
int chunkThreadCount(int connectionCap, unsigned cores);

// Runs task(i * 10,000) for i = 0 .. lastChunk on at most `threads` threads
// and returns when every task has ended. Tasks start in order of idFlag.
// When a thread cannot be started, no task runs: the error says which
// ("starting chunk thread 3: ...").
Status runChunkTasks(int64_t lastChunk, int threads, const std::function<void(int64_t idFlag)>& task);

}  // namespace suggest
