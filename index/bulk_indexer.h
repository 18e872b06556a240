// The bulk indexer: 50 workers that serialise index requests, gather them in
// batches of their own and commit each batch as one bulk request by count, by
// size, or when the flush timer fires once a second.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "index/action_target.h"
#include "index/bulk_reply.h"
#include "index/commit_backoff.h"
#include "index/delivered_ids.h"
#include "index/es_client.h"
#include "index/pending_batch.h"
#include "pipeline/request_sink.h"
#include "support/error.h"

namespace suggest {

// The defaults are the system's; tests use fewer workers and shorter waits.
struct BulkIndexerOptions {
  int workers = 50;
  size_t maxRequests = 10000;  // a batch of this many is committed at once
  size_t maxBytes = 5242880;   // as is a batch whose body is this long
  std::chrono::milliseconds flushInterval{1000};
  ActionTarget target;  // the index and mapping type every action line names
  CommitBackoff backoff;
  std::chrono::milliseconds liveNodeCheckInterval{5000};
  std::chrono::milliseconds liveNodeCheckDeadline{3000};
  std::function<void(std::string_view)> output;  // the commit report lines; default: standard output
  std::function<void(std::string_view)> log;     // rejected items; default: the log
  DeliveredIds* deliveredIds = nullptr;  // when set, gets the id of every item confirmed with a 2xx status
};

// What became of the requests handed in, for the end of a run.
struct IndexerCounts {
  int64_t handedIn = 0;       // taken by a worker
  int64_t droppedNoJson = 0;  // the document had no JSON form
  int64_t delivered = 0;      // stored: the item's status was 2xx
  int64_t rejected = 0;       // refused with a status that is not retried
  int64_t superseded = 0;     // dropped: a larger count of its keyword came after it
  int64_t unconfirmed = 0;    // sent, but the reply held no item for it
  int64_t pending = 0;        // still in a batch
};

class BulkIndexer : public RequestSink {
 public:
  // Starts the workers and the flush timer. A null client is allowed: every
  // commit then fails and nothing is delivered. Check started() before use.
  explicit BulkIndexer(std::shared_ptr<EsClient> client, BulkIndexerOptions options = {});
  ~BulkIndexer() override;
  BulkIndexer(const BulkIndexer&) = delete;
  BulkIndexer& operator=(const BulkIndexer&) = delete;

  // Returns once a worker that was waiting for work has taken the request;
  // waits while every worker is busy.
  void add(IndexRequest request) override;

  // Makes workers 0, 1, ... commit their batches in turn. Always succeeds: a
  // failed commit shows only in its report.
  Status flush();

  // The flush at the end of a run. Signals every worker at once, so that
  // their last commits run side by side, and waits for their
  // acknowledgements until the bound has passed since the call, whatever
  // the workers are doing (committing, backing off, waiting for a node).
  // True when every worker acknowledged in time; what is still pending then
  // shows in counts().
  bool finalFlush(std::chrono::seconds bound);

  IndexerCounts counts() const;

  // Nothing, or why the threads could not be started ("starting the bulk
  // indexer: ..."); such an indexer has stopped again and may only be
  // destroyed.
  const Status& started() const { return startError_; }

 private:
  struct Worker;
  class IdleWorkers;
  struct RejectTally;

  void workerLoop(Worker& w);
  uint32_t awaitWork(Worker& w);
  Status takeRequest(Worker& w);
  void answerFlushes(Worker& w);
  void recoverIfNodeLost(const Status& committed);
  Status commit(Worker& w);
  Status attempt(Worker& w, std::optional<BulkReply>& reply, RejectTally& tally);
  void rejectBatch(Worker& w, RejectTally& tally, const Error& refusal);
  // The commit report; of the requests the commit set out to send it needs
  // only their number.
  void after(int64_t executionId, size_t requests, const BulkReply* response, const Error* err);
  void waitForLiveNode();
  bool sleepFor(std::chrono::milliseconds wait);  // false when stopping
  void handOver(Worker& w, IndexRequest& request);
  void announceIdle();
  void signalAndWait(Worker& w);
  void flushTimerLoop();
  void stopThreads();  // stops and joins whatever was started; repeatable

  const std::shared_ptr<EsClient> client_;
  const BulkIndexerOptions options_;
  std::atomic<int64_t> commitCounter_{0};
  std::atomic<int64_t> delivered_{0};
  std::atomic<int64_t> rejected_{0};

  // The hand-off: idle workers are found and claimed without a lock; senders
  // that find none sleep until a worker announces that it became idle.
  std::unique_ptr<IdleWorkers> idle_;
  alignas(64) std::atomic<uint32_t> idleEpoch_{0};  // raised when a worker becomes idle while senders wait
  alignas(64) std::atomic<int> sendersWaiting_{0};
  std::atomic<bool> stopping_{false};

  mutable std::mutex mu_;          // flush signals and acknowledgements, sleeps
  std::condition_variable ackCv_;  // flushers wait here for acknowledgements
  std::condition_variable stopCv_;  // sleeping workers and the timer wake here on stop

  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  std::thread flushTimer_;
  Status startError_;
};

}  // namespace suggest
