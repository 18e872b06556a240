// The first chunks' reads, made while the run still waits for its count
// query: the server's other cores, and the chunk threads, are idle then. A
// read made early is the chunk's first attempt; the chunk task takes its
// outcome, a failure included, as if it had made that attempt itself.
// Nothing is printed or counted here, so a run that stops before its chunk
// tasks shows nothing of these reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "pipeline/mysql_pool.h"
#include "support/error.h"
#include "support/mutex.h"

namespace suggest {

// Every method may be called from any thread.
class EarlyChunkReads {
 public:
  // Reads chunks 0, 1, 2 ... on `threads` threads of its own, one query at a
  // time on each. No read begins after a chunk without rows (no id lies
  // beyond it), or once the rows kept and the reads in flight come to
  // byteBudget: a read in flight counts as large as the largest chunk read so
  // far, so the rows held pass the budget by about one chunk at most. Until
  // a read has ended no chunk's size is known, and one read goes alone.
  // keptChanged, when set, is told bytesKept() each time it changes, in the
  // order of the changes, under this object's lock: it must not call back
  // into this object. Check started().
  EarlyChunkReads(MysqlPool& pool, int threads, size_t byteBudget,
                  std::function<void(size_t bytesKept)> keptChanged = nullptr);
  // Waits for the reads still in flight; what was not taken is dropped,
  // and what was given back is freed.
  ~EarlyChunkReads();
  EarlyChunkReads(const EarlyChunkReads&) = delete;
  EarlyChunkReads& operator=(const EarlyChunkReads&) = delete;

  // No further read begins; those in flight end on their own.
  void stop();

  // The outcome of chunk `index`'s read, when it was begun early; waits for
  // a read still in flight. Each outcome is handed out once. Asking for one
  // that was never begun stops the early reads: the tasks read from there.
  std::optional<Result<QueryRows>> take(int64_t index);

  // Takes back rows read here once their chunk task is done with them. One
  // of this object's threads, which reads nothing more by then, frees them
  // and gives their pages back to the system: freed by the task, they would
  // stay kept for the threads that allocated them, which allocate nothing
  // more, and giving pages back on the task's thread would hold up its next
  // chunk.
  void giveBack(QueryRows rows);

  // Chunks whose read was begun.
  int64_t begun() const;

  // The bytes of rows held by reads that ended, until their chunk tasks
  // take them.
  size_t bytesKept() const;

  // Nothing, or why a thread could not be started ("starting early chunk
  // read thread 2: ..."); then no read was begun and none will be.
  const Status& started() const { return startError_; }

 private:
  void readChunks();
  void releaseGivenBack();  // until the destructor

  MysqlPool& pool_;
  const size_t byteBudget_;
  const std::function<void(size_t)> keptChanged_;
  mutable Mutex mu_;
  CondVar changed_;  // with mu_: a read ended, or the reads stop
  int64_t next_ GUARDED_BY(mu_) = 0;  // chunks below it were begun
  int64_t end_ GUARDED_BY(mu_) = INT64_MAX;  // no chunk from here on has rows
  bool stopping_ GUARDED_BY(mu_) = false;
  size_t bytesKept_ GUARDED_BY(mu_) = 0;      // reads that ended and were not taken
  size_t bytesReserved_ GUARDED_BY(mu_) = 0;  // what the reads in flight count for
  size_t largestChunk_ GUARDED_BY(mu_) = 0;   // the most bytes one read took
  int inFlight_ GUARDED_BY(mu_) = 0;
  // Reads that ended; an outcome taken leaves nullopt in its place.
  std::map<int64_t, std::optional<Result<QueryRows>>> done_ GUARDED_BY(mu_);
  CondVar givenBackReady_;  // with mu_: rows were given back, or closing_ was set
  std::vector<QueryRows> givenBack_ GUARDED_BY(mu_);
  bool closing_ GUARDED_BY(mu_) = false;
  bool releaserChosen_ GUARDED_BY(mu_) = false;  // a thread stays to free what is given back
  std::vector<std::thread> threads_;
  Status startError_;
};

}  // namespace suggest
