// The bulk indexer as it was before its hand-off became a mutex per worker,
// kept as the reference that bench/indexer_bench measures the indexer
// against: senders hand each request to an idle worker through a futex
// mailbox, found in a bitmap of idle workers; the worker serialises it.
// Options and counts are the indexer's own (index/bulk_indexer.h).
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
#include "index/bulk_indexer.h"
#include "index/bulk_reply.h"
#include "index/commit_backoff.h"
#include "index/es_client.h"
#include "index/pending_batch.h"
#include "pipeline/request_sink.h"
#include "support/error.h"

namespace suggest::reference {

class MailboxIndexer : public RequestSink {
 public:
  // Starts the workers and the flush timer. A null client is allowed: every
  // commit then fails and nothing is delivered.
  explicit MailboxIndexer(std::shared_ptr<EsClient> client, BulkIndexerOptions options = {});
  ~MailboxIndexer() override;
  MailboxIndexer(const MailboxIndexer&) = delete;
  MailboxIndexer& operator=(const MailboxIndexer&) = delete;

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
  // The commit report; of the requests the commit set out to send it needs
  // only their number.
  void after(int64_t executionId, size_t requests, const BulkReply* response, const Error* err);
  void waitForLiveNode();
  bool sleepFor(std::chrono::milliseconds wait);  // false when stopping
  void handOver(Worker& w, IndexRequest& request);
  void announceIdle();
  void signalAndWait(Worker& w);
  void flushTimerLoop();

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
};

}  // namespace suggest::reference
