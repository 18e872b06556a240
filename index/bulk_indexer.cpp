#include "index/bulk_indexer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "index/es_errors.h"
#include "support/console.h"
#include "support/thread_start.h"

namespace suggest {

namespace {

bool isRetriedStatus(int status) { return status == 408 || status == 429 || status == 503 || status == 507; }

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// A node that let the request time out counts as lost, like one that
// refused the connection: the back-off and the cluster wait apply alike.
bool isNodeLost(const Error& e) {
  return isTransportFailure(e) || isNoNode(e) || e.kind() == ErrorKind::kDeadline;
}

}  // namespace

// A worker's fields under its mutex are shared by its thread, the senders
// and the flushers; the ones after them are its thread's own, never touched
// by another thread, but for the atomic counts that counts() and
// commitLargestFilling() read without the mutex.
struct alignas(64) BulkIndexer::Worker {
  Worker(int n, SegmentPool& pool, const ActionTarget& target, size_t expectedRequests)
      : number(n),
        filling(&pool, target, expectedRequests),
        committing(&pool, target, expectedRequests),
        random(std::random_device{}()) {}

  // A uniform draw with 0 <= r < 1.
  double draw() { return std::ldexp(static_cast<double>(random() >> 11), -53); }

  bool fillingFull(const BulkIndexerOptions& o) const REQUIRES(mu) {
    return filling.size() >= o.maxRequests || filling.estimatedBytes() >= o.maxBytes;
  }

  // Waits while the filling batch is full, or while the worker waits for a
  // node. False once the indexer takes nothing more.
  bool waitUntilTaking(const BulkIndexer& ix) REQUIRES(mu) {
    while ((fillingFull(ix.options_) || waitingForNode) && ix.taking()) room.wait(mu);
    return ix.taking();
  }

  // Appends lines the filling batch has room for; a batch they fill wakes
  // the worker's thread.
  void appendToFilling(std::string_view lines, const RequestKey& key, const BulkIndexerOptions& o) REQUIRES(mu) {
    filling.appendLines(lines, key);
    if (fillingFull(o)) work.signal();
  }

  void setCommitAsked(bool asked) REQUIRES(mu) {
    commitAsked = asked;
    commitPending.store(asked, std::memory_order_relaxed);
  }

  // What counts() and commitLargestFilling() read of the filling batch.
  void publishFilling() REQUIRES(mu) {
    pendingFilling.store(static_cast<int64_t>(filling.size()), std::memory_order_relaxed);
    fillingBytes.store(filling.estimatedBytes(), std::memory_order_relaxed);
  }

  const int number;
  Mutex mu;
  CondVar work;   // the worker's thread waits here: a full batch, a flush, a stop
  CondVar room;   // senders wait here for the worker to take its batch
  CondVar acked;  // flushers wait here for their acknowledgement

  PendingBatch filling GUARDED_BY(mu);
  bool waitingForNode GUARDED_BY(mu) = false;
  bool commitAsked GUARDED_BY(mu) = false;  // the memory limit wants the filling batch committed
  uint64_t flushesSignalled GUARDED_BY(mu) = 0;
  uint64_t flushesAcknowledged GUARDED_BY(mu) = 0;

  // The worker's own: the batch being committed, and what a commit that
  // gave up left of it; the draws of its back-off.
  PendingBatch committing;
  std::mt19937_64 random;

  // Also the worker's own: the storage every reply is read and decoded
  // into, kept from commit to commit. Fresh storage for each (a megabyte of
  // text, the items) would be freed again after each commit, and the
  // allocator would hand it back to the system every time, at the cost of
  // interrupting every core.
  EsReply replyText;
  CompactBulkReply reply;
  // With gzip'd bodies: the compressor and the body it wrote, kept from
  // commit to commit like the reply's storage.
  GzipWriter gzip;
  std::string gzipBody;

  // Storage past these bounds, grown for an outsized reply, is let go
  // rather than kept.
  static constexpr size_t kMaxKeptReplyBytes = 16 << 20;
  static constexpr size_t kMaxKeptReplyItems = 1 << 16;

  // After a commit: nothing of its reply is kept but bounded storage.
  void dropReply() {
    if (replyText.body.capacity() > kMaxKeptReplyBytes || reply.statuses.capacity() > kMaxKeptReplyItems ||
        reply.itemErrors.capacity() > kMaxKeptReplyItems) {
      replyText = EsReply();
      reply = CompactBulkReply();
      return;
    }
    replyText.body.clear();
    reply.statuses.clear();
    reply.itemErrors.clear();  // frees the error texts
  }

  // Read by counts() without the mutex.
  std::atomic<int64_t> handedIn{0};
  std::atomic<int64_t> droppedNoJson{0};
  std::atomic<int64_t> superseded{0};
  std::atomic<int64_t> pendingFilling{0};
  std::atomic<size_t> fillingBytes{0};
  std::atomic<bool> commitPending{false};  // commitAsked, for commitLargestFilling()
  std::atomic<size_t> committingBytes{0};  // of the batch being committed
  std::atomic<int64_t> pendingCommitting{0};
  std::atomic<int64_t> cutShort{0};  // of a stage's groups, never appended: the cluster was given up
};

// Items of one commit that the server refused for good.
struct BulkIndexer::RejectTally {
  int64_t count = 0;
  std::string firstType;
  std::string firstReason;
  // Of the last attempt: requests its reply did not confirm, and what the
  // reply held.
  int64_t unconfirmed = 0;
  size_t sent = 0;
  size_t items = 0;
  bool errors = false;

  void add(const BulkItem& item) {
    if (count++ > 0) return;
    firstType = item.errorType;
    firstReason = item.errorReason;
    // An item without an error object says only its status.
    if (firstType.empty() && firstReason.empty()) firstReason = fmt::format("status {} without an error", item.status);
  }

  // An item of a decoded reply: its texts are looked up for the first only.
  void add(const CompactBulkReply& reply, size_t position) {
    if (count > 0) {
      ++count;
      return;
    }
    add(reply.item(position));
  }
};

BulkIndexer::BulkIndexer(std::shared_ptr<EsClient> client, BulkIndexerOptions options)
    : client_(std::move(client)), options_(std::move(options)), actionLine_(options_.target) {
  const int count = std::max(options_.workers, 1);
  // A batch holds at most maxRequests requests, and requests take 256
  // bytes at the least: the lists of a batch are sized for the smaller.
  const size_t expectedRequests = std::min(options_.maxRequests, options_.maxBytes / 256) + 1;
  for (int i = 0; i < count; ++i) {
    workers_.push_back(std::make_unique<Worker>(i, segments_, options_.target, expectedRequests));
  }
  // The system may have no thread left for us: the indexer then stops again.
  startError_ = segments_.started();
  threads_.reserve(workers_.size());
  for (size_t i = 0; i < workers_.size() && startError_.ok(); ++i) {
    std::thread thread;
    startError_ = startThread("the bulk indexer", thread, [this, worker = workers_[i].get()] { workerLoop(*worker); });
    if (startError_.ok()) threads_.push_back(std::move(thread));
  }
  if (startError_.ok()) startError_ = startThread("the bulk indexer", flushTimer_, [this] { flushTimerLoop(); });
  if (!startError_.ok()) stopThreads();
}

BulkIndexer::~BulkIndexer() { stopThreads(); }

void BulkIndexer::stopThreads() {
  stopping_ = true;
  wakeEveryone();
  if (flushTimer_.joinable()) flushTimer_.join();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

// Every waiter tests stopping_ and gone_ under its own mutex: taking each
// mutex once before the signal means no waiter can miss it.
void BulkIndexer::wakeEveryone() {
  for (auto& w : workers_) {
    { MutexLock lock(w->mu); }
    w->work.signalAll();
    w->room.signalAll();
    w->acked.signalAll();
  }
  { MutexLock lock(timerMu_); }
  timerCv_.signalAll();
  segments_.interruptWaits();
}

// ---- the hand-off ----

void BulkIndexer::closeIntake(Clock::time_point flushesEndBy) {
  flushesEndBy_.store(flushesEndBy.time_since_epoch().count());
  intakeClosed_.store(true);
  wakeEveryone();
}

// Every request for one id goes to one worker: that the largest count
// stands rests on it (see isSuperseded).
size_t BulkIndexer::workerIndexFor(std::string_view id) const {
  return std::hash<std::string_view>{}(id) % workers_.size();
}

BulkIndexer::Worker& BulkIndexer::workerFor(std::string_view id) { return *workers_[workerIndexFor(id)]; }

// The largest count stands: of the requests for one keyword, the last one
// the index stores is the one with the largest yearly count. Four things
// make it so, and this check, made under the worker's mutex as the request
// is appended, is where they meet:
//   1. a chunk task records a request's count in wordMap before it hands
//      the request in, and only a count larger than the one held
//      (queryIndex, WordMap::recordIfLarger): wordMap never holds less than
//      any count handed in;
//   2. every request for one id goes to one worker (workerIndexFor), whose
//      batches are sent one after the other, in the order of their appends;
//   3. here, a request whose count is below the one wordMap holds is dropped
//      as superseded. Looked at and appended under one hold of the mutex, a
//      request appended after the largest one of its keyword always sees
//      that count, which was recorded before the largest was handed in. A
//      look made before the lock (or a wait between the look and the
//      append) would let a smaller count slip in behind the largest;
//   4. what a commit leaves to send again goes before everything appended
//      since (takeBatch), and is looked at here once more before each
//      attempt (attempt), so that a retry never lands after a larger count.
bool BulkIndexer::isSuperseded(const RequestKey& key) const {
  if (options_.wordMap == nullptr || !key.known) return false;
  int32_t held = 0;
  return options_.wordMap->lookup(key.digest, held) && held > key.yearCount;
}

// No worker's mutex is held here: the worker asked to commit may be any.
void BulkIndexer::waitForMemory(uint64_t refusedAt) {
  commitLargestFilling();
  segments_.waitForRoom(refusedAt);
}

// Memory taken close to the limit has a commit begin before any sender must
// wait for it: the memory comes back while the batches still have room.
void BulkIndexer::commitAheadOfTheLimit() {
  if (segments_.nearLimit()) commitLargestFilling();
}

// The filling batch that holds the most, of those not yet asked for, is
// committed at once, like a flush of its worker alone; senders that wait
// together have batches committed side by side. Unless the commits asked for
// and under way hold a quarter of the limit already: they give back enough
// as they end, and more asks would only commit small batches.
void BulkIndexer::commitLargestFilling() {
  Worker* largest = nullptr;
  size_t most = 0, coming = 0;
  for (auto& w : workers_) {
    const size_t bytes = w->fillingBytes.load(std::memory_order_relaxed);
    coming += w->committingBytes.load(std::memory_order_relaxed);
    if (w->commitPending.load(std::memory_order_relaxed)) {
      coming += bytes;
    } else if (bytes > most) {
      most = bytes;
      largest = w.get();
    }
  }
  if (largest == nullptr || coming >= segments_.currentLimit() / 4) return;
  {
    MutexLock lock(largest->mu);
    largest->setCommitAsked(true);
  }
  largest->work.signal();
}

void BulkIndexer::add(IndexRequest request) { (void)offer(request); }

bool BulkIndexer::offer(const IndexRequest& request) {
  // Serialised before the lock: the mutex covers only the copy into the batch.
  thread_local std::string lines;
  lines.clear();
  const bool hasJson = appendRequestLines(actionLine_, request, lines).ok();
  const RequestKey key = RequestKey::of(request);
  Worker& w = workerFor(request.id);
  for (;;) {
    uint64_t refusedAt = 0;
    bool tookMemory = false;
    {
      MutexLock lock(w.mu);
      if (!w.waitUntilTaking(*this)) return false;
      if (!hasJson || isSuperseded(key)) {  // the largest count stands: see isSuperseded
        w.handedIn.fetch_add(1, std::memory_order_relaxed);
        (hasJson ? w.superseded : w.droppedNoJson).fetch_add(1, std::memory_order_relaxed);
        return true;
      }
      if (w.filling.hasRoomFor(lines.size()) || (tookMemory = w.filling.makeRoomFor(lines.size(), refusedAt))) {
        w.handedIn.fetch_add(1, std::memory_order_relaxed);
        w.appendToFilling(lines, key, options_);
        w.publishFilling();
        if (!tookMemory) return true;
      }
    }
    if (tookMemory) {
      commitAheadOfTheLimit();
      return true;
    }
    waitForMemory(refusedAt);
  }
}

// Requests for one worker, serialised and held back by a stage.
struct BulkIndexer::Group {
  std::string lines;
  std::vector<size_t> ends;  // where each request's lines end
  std::vector<RequestKey> keys;

  void clear() {
    lines.clear();
    ends.clear();
    keys.clear();
  }
};

class BulkIndexer::Stage : public RequestStage {
 public:
  explicit Stage(BulkIndexer& indexer) : indexer_(indexer), groups_(std::exchange(spareGroups(), {})) {
    groups_.resize(indexer.workers_.size());
  }
  ~Stage() override {
    (void)flush();
    keepGroups();
  }

  bool offer(const IndexRequest& request) override {
    // The worker itself is not touched until its group is handed over: its
    // first cache line, the mutex's, is written by every thread that locks it.
    const size_t index = indexer_.workerIndexFor(request.id);
    Group& group = groups_[index];
    if (!appendRequestLines(indexer_.actionLine_, request, group.lines).ok()) {
      Worker& w = *indexer_.workers_[index];
      w.handedIn.fetch_add(1, std::memory_order_relaxed);
      w.droppedNoJson.fetch_add(1, std::memory_order_relaxed);
      return indexer_.accepting();
    }
    group.ends.push_back(group.lines.size());
    group.keys.push_back(RequestKey::of(request));
    if (group.keys.size() < kGroupSize) return indexer_.accepting();
    return indexer_.appendGroup(*indexer_.workers_[index], group);
  }

  bool flush() override {
    bool taken = true;
    for (size_t i = 0; i < groups_.size(); ++i) {
      if (!groups_[i].keys.empty()) taken = indexer_.appendGroup(*indexer_.workers_[i], groups_[i]) && taken;
    }
    return taken && indexer_.accepting();
  }

 private:
  // A chunk thread opens a stage for each chunk; the groups of its last one
  // wait here, empty, so that the next one writes into their buffers rather
  // than allocating its own.
  static std::vector<Group>& spareGroups() {
    thread_local std::vector<Group> spare;
    return spare;
  }

  // A group buffer grown past this by outsized requests is let go.
  static constexpr size_t kMaxKeptGroupBytes = 1 << 20;

  void keepGroups() {
    for (Group& group : groups_) {
      group.clear();
      if (group.lines.capacity() > kMaxKeptGroupBytes) std::string().swap(group.lines);
    }
    spareGroups() = std::move(groups_);
  }

  BulkIndexer& indexer_;
  std::vector<Group> groups_;  // by worker number
};

std::unique_ptr<RequestStage> BulkIndexer::openStage() { return std::make_unique<Stage>(*this); }

// Appends a group request by request, as offer() would one at a time, under
// one lock of the worker's mutex unless the batch fills on the way or the
// memory limit makes it wait.
bool BulkIndexer::appendGroup(Worker& w, Group& group) {
  // Each supersede check looks its keyword up: its slot is fetched here, so
  // that the lock is not held across cache misses. The checks themselves
  // stay under the lock (see isSuperseded).
  if (options_.wordMap != nullptr) {
    for (const RequestKey& key : group.keys) {
      if (key.known) options_.wordMap->prefetch(key.digest);
    }
  }
  size_t i = 0, begin = 0;
  int64_t reached = 0, superseded = 0;  // added to the worker's counts once, under the lock still
  bool taken = true, tookMemory = false;
  for (;;) {
    uint64_t refusedAt = 0;
    bool refused = false;
    {
      MutexLock lock(w.mu);
      for (; i < group.keys.size(); ++i) {
        if (!w.waitUntilTaking(*this)) {
          taken = false;
          break;
        }
        const size_t end = group.ends[i];
        const std::string_view lines = std::string_view(group.lines).substr(begin, end - begin);
        if (isSuperseded(group.keys[i])) {
          ++superseded;
        } else if (w.filling.hasRoomFor(lines.size()) ||
                   (w.filling.makeRoomFor(lines.size(), refusedAt) && (tookMemory = true))) {
          w.appendToFilling(lines, group.keys[i], options_);
        } else {
          refused = true;
          break;
        }
        ++reached;
        begin = end;
      }
      w.publishFilling();
      if (!refused) {
        // The whole group was handed in, the part the give-up cut off
        // included: that part is never sent and stays pending.
        const auto grouped = static_cast<int64_t>(group.keys.size());
        w.handedIn.fetch_add(grouped, std::memory_order_relaxed);
        w.superseded.fetch_add(superseded, std::memory_order_relaxed);
        w.cutShort.fetch_add(grouped - reached, std::memory_order_relaxed);
        group.clear();
        break;
      }
    }
    waitForMemory(refusedAt);
  }
  if (tookMemory) commitAheadOfTheLimit();
  return taken;
}

IndexerCounts BulkIndexer::counts() const {
  IndexerCounts c;
  c.delivered = delivered_.load();
  c.rejected = rejected_.load();
  c.unconfirmed = unconfirmed_.load();
  c.superseded = supersededOnRetry_.load();
  for (const auto& w : workers_) {
    c.handedIn += w->handedIn.load();
    c.droppedNoJson += w->droppedNoJson.load();
    c.superseded += w->superseded.load();
    c.pending += w->pendingFilling.load() + w->pendingCommitting.load() + w->cutShort.load();
  }
  return c;
}

IndexerMemory BulkIndexer::memory() const {
  IndexerMemory m;
  m.limit = segments_.limit();
  m.held = segments_.held();
  m.peak = segments_.peakHeld();
  m.peakParts = segments_.peakParts();
  return m;
}

// ---- the worker ----

// Waits until the filling batch is full or a flush is signalled, then takes
// the filling batch for its commit; `answering` is the flush it will
// acknowledge (0 for none). False when the worker is to end.
bool BulkIndexer::takeBatch(Worker& w, uint64_t& answering) {
  MutexLock lock(w.mu);
  for (;;) {
    if (stopping_ || gone_) return false;
    const bool flushAsked = w.flushesAcknowledged < w.flushesSignalled;
    if (w.filling.empty()) w.setCommitAsked(false);  // taken meanwhile
    if (flushAsked || w.fillingFull(options_) || w.commitAsked) {
      answering = flushAsked ? w.flushesSignalled : 0;
      break;
    }
    w.work.wait(w.mu);
  }
  // What a commit that gave up left goes first, as it was recorded first
  // (the largest count stands: see isSuperseded).
  w.setCommitAsked(false);
  w.committing.takeAll(w.filling);
  w.publishFilling();
  w.pendingCommitting.store(static_cast<int64_t>(w.committing.size()), std::memory_order_relaxed);
  w.committingBytes.store(w.committing.estimatedBytes(), std::memory_order_relaxed);
  w.room.signalAll();
  return true;
}

void BulkIndexer::workerLoop(Worker& w) {
  uint64_t answering = 0;
  while (takeBatch(w, answering)) {
    const Status committed = w.committing.empty() ? Status::Ok() : commit(w);
    afterCommit(w, committed, answering);
  }
}

// Acknowledges the flush the commit answered; after a commit that failed for
// want of a node, takes nothing until a node is back. Other failures (a
// ServerError, a decoding error, the item-retry error) do not make it wait.
void BulkIndexer::afterCommit(Worker& w, const Status& committed, uint64_t answering) {
  const bool lost = !committed.ok() && client_ && isNodeLost(committed.error());
  {
    MutexLock lock(w.mu);
    if (answering != 0) {
      w.flushesAcknowledged = std::max(w.flushesAcknowledged, answering);
      w.acked.signalAll();
    }
    if (!lost) return;
    w.waitingForNode = true;
  }
  waitForLiveNode(w);
  {
    MutexLock lock(w.mu);
    w.waitingForNode = false;
  }
  w.room.signalAll();
}

Status BulkIndexer::commit(Worker& w) {
  const int64_t executionId = commitCounter_.fetch_add(1) + 1;
  const size_t requests = w.committing.size();
  const CompactBulkReply* reply = nullptr;  // the last attempt's, when it was decoded
  RejectTally tally;
  Status result;
  for (int failed = 0;;) {
    reply = nullptr;
    result = attempt(w, reply, tally);
    if (result.ok() || isRequestRejected(result.error())) break;
    // Without a connection there is nothing to wait for.
    auto wait = client_ ? options_.backoff.next(++failed, w.draw()) : std::nullopt;
    if (!wait || !sleepFor(w, *wait)) break;
  }
  w.pendingCommitting.store(static_cast<int64_t>(w.committing.size()), std::memory_order_relaxed);
  w.committingBytes.store(w.committing.estimatedBytes(), std::memory_order_relaxed);
  after(executionId, requests, reply, result.ok() ? nullptr : &result.error());
  if (tally.count > 0) {
    logLine(fmt::format("bulk commit {}: {} documents rejected by the server, first: {} [type={}]", executionId,
                        tally.count, tally.firstReason, tally.firstType));
  }
  if (tally.unconfirmed > 0) {
    logLine(fmt::format("bulk commit {}: {} documents unconfirmed: the reply to {} held {} items (errors {})",
                        executionId, tally.unconfirmed, tally.sent, tally.items, tally.errors));
  }
  w.dropReply();
  return result;
}

Status BulkIndexer::attempt(Worker& w, const CompactBulkReply*& reply, RejectTally& tally) {
  if (!client_) return noNodeAvailable("no Elasticsearch connection");
  PendingBatch& batch = w.committing;
  {
    // The batch's segments are the body; the reply is read and decoded into
    // the worker's storage.
    const std::vector<std::string_view> parts = batch.bodyParts();
    EsBody body = EsBody::textParts(parts);
    if (options_.gzipBodies) {
      if (Status packed = w.gzip.compress(parts, w.gzipBody); !packed.ok()) return packed;
      body = EsBody::gzippedText(w.gzipBody);
    }
    const Clock::time_point sentAt = Clock::now();
    Status sent = client_->sendRequest("POST", "/_bulk", {}, body, "application/x-ndjson", w.replyText);
    if (!sent.ok()) {
      if (isNodeLost(sent.error())) {
        // The time the request waited unanswered is time without a node.
        noteNodeLost(sentAt);
      } else {
        noteNodeAnswered();
      }
      if (isRequestRejected(sent.error())) {
        // A cluster that does not take compressed bodies reads them as
        // bytes of no sense, and its reason does not say so.
        if (options_.gzipBodies && !gzipRefusalLogged_.exchange(true)) {
          logLine(fmt::format("the cluster refused a gzip'd bulk body: {}; if it does not take "
                              "Content-Encoding: gzip, SUGGEST_ES_COMPRESSION=none sends bodies plain",
                              sent.error().text()));
        }
        rejectBatch(w, tally, sent.error());
      }
      return sent.error();
    }
    noteNodeAnswered();
    if (Status decoded = decodeBulkReplyInto(w.replyText.body, w.reply); !decoded.ok()) return decoded;
    reply = &w.reply;
  }

  // Items answer the requests of the batch by position; a request counts as
  // delivered only when its own item says so.
  const size_t noted = batch.size();
  const std::vector<int>& statuses = reply->statuses;
  std::vector<size_t> retried;
  int64_t delivered = 0, unconfirmed = 0, superseded = 0;
  const int64_t rejectedBefore = tally.count;
  for (size_t i = 0; i < noted; ++i) {
    const int status = i < statuses.size() ? statuses[i] : 0;
    if (status == 0) {
      ++unconfirmed;  // the reply said nothing of this action
    } else if (reply->errors && isRetriedStatus(status)) {
      if (isSuperseded(batch.key(i))) {  // the largest count stands: see isSuperseded
        ++superseded;
      } else {
        retried.push_back(i);
      }
    } else if (isSuccess(status)) {
      ++delivered;
      if (options_.deliveredIds) options_.deliveredIds->add(actionLineId(batch.request(i)));
    } else {
      tally.add(*reply, i);
    }
  }
  batch.keepOnly(retried);
  delivered_.fetch_add(delivered);
  rejected_.fetch_add(tally.count - rejectedBefore);
  supersededOnRetry_.fetch_add(superseded);
  unconfirmed_.fetch_add(unconfirmed);
  tally.unconfirmed += unconfirmed;
  tally.sent = noted;
  tally.items = statuses.size();
  tally.errors = reply->errors;
  w.pendingCommitting.store(static_cast<int64_t>(batch.size()), std::memory_order_relaxed);
  if (!retried.empty()) return Error("elastic: uncommitted bulk response items");
  return Status::Ok();
}

// A request the server refused as it stands would be refused again: its
// documents count as rejected and leave the batch.
void BulkIndexer::rejectBatch(Worker& w, RejectTally& tally, const Error& refusal) {
  const ErrorDetails parts = serverErrorParts(refusal);
  const BulkItem item{400, parts.type, parts.reason};
  PendingBatch& batch = w.committing;
  for (size_t i = 0; i < batch.size(); ++i) tally.add(item);
  rejected_.fetch_add(static_cast<int64_t>(batch.size()));
  batch.keepOnly({});
  w.pendingCommitting.store(0, std::memory_order_relaxed);
}

void BulkIndexer::after(int64_t /*executionId*/, size_t requests, const CompactBulkReply* /*response*/,
                        const Error* err) {
  const std::string line = err ? fmt::format("bulk commit failed, err: {}\n", err->text())
                               : fmt::format("commit successfully, len(requests)={}\n", requests);
  options_.output ? options_.output(line) : writeStdout(line);
}

void BulkIndexer::logLine(const std::string& line) const { options_.log ? options_.log(line) : suggest::logLine(line); }

void BulkIndexer::waitForLiveNode(Worker& w) {
  while (sleepFor(w, options_.liveNodeCheckInterval)) {
    client_->checkNodes(options_.liveNodeCheckDeadline, true);
    if (client_->anyNodeAlive().ok()) {
      noteNodeAnswered();
      return;
    }
  }
}

// Sleeps on the worker's own condition variable; wakes early when the
// indexer stops or the cluster is given up, which also ends the sleep's
// purpose. A sleep that reaches the end of the cluster wait gives the
// cluster up.
bool BulkIndexer::sleepFor(Worker& w, std::chrono::milliseconds wait) {
  const auto end = Clock::now() + wait;
  for (;;) {
    const auto giveUpAt = giveUpTime();
    const auto until = std::min(end, giveUpAt);
    {
      MutexLock lock(w.mu);
      while (!stopping_ && !gone_ && Clock::now() < until) w.work.waitUntil(w.mu, until);
    }
    if (stopping_ || gone_) return false;
    if (Clock::now() < giveUpAt) return true;
    if (giveUpIfStillLost()) return false;
    // A node answered in the meantime: sleep out the rest.
    if (Clock::now() >= end) return true;
  }
}

// ---- the clock of a lost cluster ----

void BulkIndexer::noteNodeLost(Clock::time_point since) {
  MutexLock lock(outageMu_);
  // A request sent before the cluster last answered was not left unanswered
  // for all of its wait.
  if (lastAnswer_ && since < *lastAnswer_) since = *lastAnswer_;
  if (!outageStart_ || since < *outageStart_) outageStart_ = since;
}

void BulkIndexer::noteNodeAnswered() {
  MutexLock lock(outageMu_);
  outageStart_.reset();
  lastAnswer_ = Clock::now();
}

BulkIndexer::Clock::time_point BulkIndexer::giveUpTime() const {
  MutexLock lock(outageMu_);
  if (!outageStart_) return Clock::time_point::max();
  return *outageStart_ + options_.clusterWait;
}

bool BulkIndexer::giveUpIfStillLost() {
  {
    MutexLock lock(outageMu_);
    if (!outageStart_ || Clock::now() < *outageStart_ + options_.clusterWait) return false;
    if (gone_.exchange(true)) return true;
  }
  logLine(fmt::format("no Elasticsearch node came back within {} s: giving the cluster up",
                      std::chrono::duration_cast<std::chrono::seconds>(options_.clusterWait).count()));
  wakeEveryone();
  return true;
}

// ---- flushing ----

bool BulkIndexer::waitForAck(Worker& w, uint64_t mine, Clock::time_point deadline) {
  MutexLock lock(w.mu);
  while (w.flushesAcknowledged < mine) {
    if (stopping_ || gone_) return false;
    // Read again after every wake-up: closeIntake may have set it meanwhile.
    const auto until = std::min(deadline, Clock::time_point(Clock::duration(flushesEndBy_.load())));
    if (until == Clock::time_point::max()) {
      w.acked.wait(w.mu);
    } else if (!w.acked.waitUntil(w.mu, until) && Clock::now() >= until) {
      return w.flushesAcknowledged >= mine;
    }
  }
  return true;
}

Status BulkIndexer::flush() {
  for (auto& w : workers_) {
    uint64_t mine;
    {
      MutexLock lock(w->mu);
      mine = ++w->flushesSignalled;
    }
    w->work.signal();
    waitForAck(*w, mine, Clock::time_point::max());
  }
  return Status::Ok();
}

void BulkIndexer::signalAll(std::vector<uint64_t>& signalled) {
  signalled.reserve(workers_.size());
  for (auto& w : workers_) {
    {
      MutexLock lock(w->mu);
      signalled.push_back(++w->flushesSignalled);
    }
    w->work.signal();
  }
}

bool BulkIndexer::finalFlush() {
  std::vector<uint64_t> signalled;
  signalAll(signalled);
  bool all = true;
  for (size_t i = 0; i < workers_.size(); ++i) {
    all = waitForAck(*workers_[i], signalled[i], Clock::time_point::max()) && all;
  }
  return all;
}

bool BulkIndexer::finalFlush(std::chrono::seconds bound) {
  const auto deadline = Clock::now() + bound;
  std::vector<uint64_t> signalled;
  signalAll(signalled);
  bool all = true;
  for (size_t i = 0; i < workers_.size(); ++i) all = waitForAck(*workers_[i], signalled[i], deadline) && all;
  return all;
}

void BulkIndexer::flushTimerLoop() {
  const auto interval = options_.flushInterval;
  auto next = Clock::now() + interval;
  for (;;) {
    {
      MutexLock lock(timerMu_);
      while (!stopping_ && Clock::now() < next) timerCv_.waitUntil(timerMu_, next);
    }
    if (stopping_) return;
    flush();
    // Ticks that passed during a long flush collapse into one flush at once.
    const auto now = Clock::now();
    next += interval;
    if (next <= now) next = now;
  }
}

}  // namespace suggest
