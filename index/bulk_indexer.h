// The bulk indexer: 50 workers, each with a batch of its own that is
// committed as one bulk request by count, by size, or when the flush timer
// fires once a second.
//
// The hand-off is a mutex per worker. A chunk thread serialises its request
// itself and appends the lines to the filling batch of the worker that the
// request's id routes to, so that every request for one document goes to one
// worker in the order it was recorded; through a stage (openStage) it
// appends them a group at a time, one lock per group. When the batch is full (or a flush
// asks for it) the worker's thread takes it whole in exchange for an empty
// one and commits it while the next one fills: one wake-up per batch, not per
// document. A sender waits only while that worker's filling batch is full and
// the previous one is still being committed, while the worker waits for a
// node to come back, or while the batches hold all the memory they may.
//
// One limit bounds the memory of every batch, filling and committing: their
// bodies and their lists of requests. An append that would pass it makes the
// worker with the largest filling batch commit that batch at once, and waits
// until memory is given back; memory taken within an eighth of the limit
// already has the largest one committed, so that senders seldom wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "index/action_line.h"
#include "index/action_target.h"
#include "index/bulk_reply.h"
#include "index/commit_backoff.h"
#include "index/delivered_ids.h"
#include "index/es_client.h"
#include "index/gzip_body.h"
#include "index/pending_batch.h"
#include "index/segment_pool.h"
#include "pipeline/request_sink.h"
#include "pipeline/word_map.h"
#include "support/error.h"
#include "support/mutex.h"

namespace suggest {

// The defaults are the system's; tests use fewer workers and shorter waits.
struct BulkIndexerOptions {
  int workers = 50;
  size_t maxRequests = 10000;  // a batch of this many is committed at once
  size_t maxBytes = 5242880;   // as is a batch whose body is this long
  // The most memory all batches may hold at once, bodies and request lists
  // (SUGGEST_INDEXER_MEMORY_MIB).
  size_t memoryBytes = size_t{128} << 20;
  // Body segments kept ready with their pages touched, within memoryBytes
  // (see SegmentPool).
  size_t readySegments = 64;
  std::chrono::milliseconds flushInterval{1000};
  ActionTarget target;  // the index and mapping type every action line names
  CommitBackoff backoff;
  std::chrono::milliseconds liveNodeCheckInterval{5000};
  std::chrono::milliseconds liveNodeCheckDeadline{3000};
  // How long the run waits for a lost cluster to come back, counted from the
  // first attempt that found no node, until a node answers again. When it
  // passes the indexer gives the cluster up: it takes no more requests, and
  // flushes return at once.
  std::chrono::milliseconds clusterWait{std::chrono::seconds(300)};
  // When set, a request whose yearly count is below the count wordMap holds
  // for its keyword is dropped as superseded, when it is appended and again
  // before it is sent once more after an item failure: the largest count
  // stands (the rule is stated at isSuperseded, in bulk_indexer.cpp).
  const WordMap* wordMap = nullptr;
  std::function<void(std::string_view)> output;  // the commit report lines; default: standard output
  std::function<void(std::string_view)> log;     // rejected and unconfirmed items; default: the log
  DeliveredIds* deliveredIds = nullptr;  // when set, gets the id of every item confirmed with a 2xx status
  // Bodies sent gzip'd ("Content-Encoding: gzip"), each compressed by the
  // worker that commits it; maxBytes still bounds the plain body.
  bool gzipBodies = false;
};

// What became of the requests handed in, for the end of a run. Each request
// handed in is counted in exactly one of the others: once no thread hands in
// or commits, handedIn is their sum.
struct IndexerCounts {
  int64_t handedIn = 0;       // given to add() or offer() and taken, or to a stage
  int64_t droppedNoJson = 0;  // the document had no JSON form
  int64_t delivered = 0;      // stored: the item's status was 2xx
  int64_t rejected = 0;       // refused with a status that is not retried
  int64_t superseded = 0;     // dropped: a larger count of its keyword came after it
  int64_t unconfirmed = 0;    // sent, but the reply held no item (or no status) for it
  int64_t pending = 0;        // still in a batch, or in a stage's group when the cluster was given up
};

// The memory the batches held, against their limit, in bytes.
struct IndexerMemory {
  size_t limit = 0;
  BatchMemory held;       // now
  size_t peak = 0;        // the most held at once
  BatchMemory peakParts;  // the most of bodies and of request lists, each at its own moment
};

// add, offer, accepting, closeIntake, flush, finalFlush, counts and memory may all be called from
// any number of threads at once.
class BulkIndexer : public RequestSink {
 public:
  // Starts the workers and the flush timer. A null client is allowed: every
  // commit then fails and nothing is delivered. Check started() before use.
  explicit BulkIndexer(std::shared_ptr<EsClient> client, BulkIndexerOptions options = {});
  ~BulkIndexer() override;
  BulkIndexer(const BulkIndexer&) = delete;
  BulkIndexer& operator=(const BulkIndexer&) = delete;

  // offer(), for a request the caller gives away.
  void add(IndexRequest request) override;

  // Serialises the request on the calling thread and appends it to its
  // worker's batch; waits while that batch is full and the one before it is
  // still being committed, or while the worker waits for a node. False, with
  // nothing taken, once the cluster has been given up for lost.
  bool offer(const IndexRequest& request) override;
  bool accepting() const override {
    return !gone_.load(std::memory_order_relaxed) && !intakeClosed_.load(std::memory_order_relaxed);
  }

  // For a run that is asked to stop: from now on offer() and stages take
  // nothing more, and senders waiting for room return at once; what was
  // taken is still committed, and flushes, the final one included, wait for
  // their acknowledgements until flushesEndBy at the latest.
  void closeIntake(std::chrono::steady_clock::time_point flushesEndBy);

  // A stage that serialises each request on the calling thread and holds it
  // in a group of its worker's, handing the group over under one lock of the
  // worker's mutex when it holds kGroupSize requests, and every group at
  // flush(). Requests of one thread keep their order; the commit rule still
  // holds request by request. Every request offered to a stage is handed in,
  // also when the stage answers false: what it holds once the cluster is
  // given up is never sent and counts as pending.
  std::unique_ptr<RequestStage> openStage() override;
  static constexpr size_t kGroupSize = 16;

  // Makes workers 0, 1, ... commit their batches in turn. Always succeeds: a
  // failed commit shows only in its report.
  Status flush();

  // The flush at the end of a run. Signals every worker at once, so that
  // their last commits run side by side, and waits for their
  // acknowledgements. True when every worker acknowledged; false when the
  // cluster was given up for lost first (see BulkIndexerOptions::clusterWait).
  // What is still pending then shows in counts().
  bool finalFlush();
  // The same, also giving up once the bound has passed since the call.
  bool finalFlush(std::chrono::seconds bound);

  // True once the cluster has been given up for lost.
  bool clusterGone() const { return gone_.load(); }

  IndexerCounts counts() const;
  IndexerMemory memory() const;
  // Memory the run holds elsewhere for now, which the batches give way to,
  // down to a quarter of memoryBytes (see SegmentPool::giveWay).
  void giveWay(size_t heldElsewhere) { segments_.giveWay(heldElsewhere); }

  // Nothing, or why the threads could not be started ("starting the bulk
  // indexer: ..."); such an indexer has stopped again and may only be
  // destroyed.
  const Status& started() const { return startError_; }

 private:
  struct Worker;
  struct RejectTally;
  struct Group;
  class Stage;
  using Clock = std::chrono::steady_clock;

  size_t workerIndexFor(std::string_view id) const;
  Worker& workerFor(std::string_view id);
  bool isSuperseded(const RequestKey& key) const;
  bool taking() const { return !stopping_ && !gone_ && !intakeClosed_; }
  bool appendGroup(Worker& w, Group& group);
  // Without a worker's mutex held: asks for a commit that gives memory back,
  // and waits until memory was given back after the refusal.
  void waitForMemory(uint64_t refusedAt);
  void commitAheadOfTheLimit();  // also without a worker's mutex
  void commitLargestFilling();
  void workerLoop(Worker& w);
  bool takeBatch(Worker& w, uint64_t& answering);
  void afterCommit(Worker& w, const Status& committed, uint64_t answering);
  Status commit(Worker& w);
  Status attempt(Worker& w, const CompactBulkReply*& reply, RejectTally& tally);
  void rejectBatch(Worker& w, RejectTally& tally, const Error& refusal);
  // The commit report; of the requests the commit set out to send it needs
  // only their number.
  void after(int64_t executionId, size_t requests, const CompactBulkReply* response, const Error* err);
  void logLine(const std::string& line) const;
  void waitForLiveNode(Worker& w);
  bool sleepFor(Worker& w, std::chrono::milliseconds wait);  // false when stopping or the cluster is gone
  void wakeEveryone();
  bool waitForAck(Worker& w, uint64_t mine, Clock::time_point deadline);
  void signalAll(std::vector<uint64_t>& signalled);
  void flushTimerLoop();
  void stopThreads();  // stops and joins whatever was started; repeatable

  // The clock of a lost cluster: lost since the request that found no node
  // (or got no answer) was sent.
  void noteNodeLost(Clock::time_point since);
  void noteNodeAnswered();
  Clock::time_point giveUpTime() const;
  bool giveUpIfStillLost();

  const std::shared_ptr<EsClient> client_;
  const BulkIndexerOptions options_;
  const ActionLine actionLine_;  // of options_.target
  std::atomic<int64_t> commitCounter_{0};
  std::atomic<int64_t> delivered_{0};
  std::atomic<int64_t> rejected_{0};
  std::atomic<int64_t> unconfirmed_{0};
  std::atomic<int64_t> supersededOnRetry_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> gone_{false};  // the cluster was given up for lost
  std::atomic<bool> intakeClosed_{false};  // no request is taken any more
  std::atomic<bool> gzipRefusalLogged_{false};
  // No flush waits past it (steady clock ticks since its epoch); the maximum
  // until the intake closes.
  std::atomic<Clock::rep> flushesEndBy_{Clock::time_point::max().time_since_epoch().count()};

  mutable Mutex outageMu_;
  std::optional<Clock::time_point> outageStart_ GUARDED_BY(outageMu_);  // no node found since
  std::optional<Clock::time_point> lastAnswer_ GUARDED_BY(outageMu_);   // a node last answered then

  Mutex timerMu_;
  CondVar timerCv_;  // with timerMu_

  // The workers' batches share their body segments, and their memory limit.
  SegmentPool segments_{options_.readySegments, options_.memoryBytes};
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  std::thread flushTimer_;
  Status startError_;
};

}  // namespace suggest
