#include "bench/reference/mailbox_indexer.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <random>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "index/es_errors.h"
#include "support/console.h"

namespace suggest::reference {

namespace {

// What a worker finds in its mailbox; kAsleep marks a worker asleep on it.
constexpr uint32_t kRequest = 1;  // its slot holds a request
constexpr uint32_t kFlush = 2;    // a flush signal is waiting
constexpr uint32_t kStop = 4;
constexpr uint32_t kAsleep = 8;

// Requests usually follow each other closely: a worker that became idle
// watches its mailbox for some 30 µs before it sleeps, so that a sender
// handing to it needs no wake-up, and a sender looks out for the next idle
// worker for a few µs. The sender's look is shorter, since the threads
// outnumber the cores and a sleeping sender costs nothing.
constexpr int kWorkerSpins = 1000;
constexpr int kSenderSpins = 200;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Sleeps while word holds expected, straight on the futex: the waits of the
// standard library spin and yield first, which only costs time here, where
// the threads outnumber the cores and every wait has spun already.
void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

bool isRetriedStatus(int status) { return status == 408 || status == 429 || status == 503 || status == 507; }

bool isSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

struct alignas(64) MailboxIndexer::Worker {
  Worker(int n, const ActionTarget& target)
      : number(n), batch(nullptr, target), random(std::random_device{}()) {}

  // A uniform draw with 0 <= r < 1.
  double draw() { return std::ldexp(static_cast<double>(random() >> 11), -53); }

  const int number;
  // The sender that claimed this worker writes the slot, then kRequest.
  alignas(64) std::atomic<uint32_t> mail{0};
  IndexRequest slot;

  // Touched by this worker's thread only:
  alignas(64) PendingBatch batch;
  std::mt19937_64 random;

  // Written by this worker, read by counts():
  std::atomic<int64_t> pending{0};
  std::atomic<int64_t> handedIn{0};
  std::atomic<int64_t> droppedNoJson{0};

  // Guarded by the indexer's mutex:
  uint64_t flushesSignalled = 0;
  uint64_t flushesAcknowledged = 0;
};

// One bit per worker that is waiting for work. A sender claims a worker by
// clearing its bit; the worker withdraws the same way, so exactly one of
// them wins and a claimed worker gets exactly one request.
class MailboxIndexer::IdleWorkers {
 public:
  explicit IdleWorkers(int workers) : count_((workers + 63) / 64), words_(new Word[count_]) {}

  void put(int n) { words_[n / 64].bits.fetch_or(bitOf(n)); }

  // True when the worker was still idle and is now withdrawn.
  bool withdraw(int n) { return (words_[n / 64].bits.fetch_and(~bitOf(n)) & bitOf(n)) != 0; }

  // Claims an idle worker, or returns -1 when there is none. Workers still
  // awake (spinning on their mailbox) go first: handing to one of them costs
  // no wake-up, and the others are left to sleep. Each sender starts at its
  // own bit, so that senders rarely race for the same worker.
  int claim(unsigned start) {
    for (size_t i = 0; i < count_; ++i) {
      const size_t index = (start / 64 + i) % count_;
      Word& word = words_[index];
      const int shift = static_cast<int>(start % 64);
      for (uint64_t bits = word.bits.load(); bits != 0;) {
        const uint64_t awake = bits & word.awake.load(std::memory_order_relaxed);
        const uint64_t pick = awake != 0 ? awake : bits;
        const int n = (std::countr_zero(std::rotr(pick, shift)) + shift) % 64;
        const uint64_t old = word.bits.fetch_and(~bitOf(n));
        if (old & bitOf(n)) return static_cast<int>(index * 64) + n;
        bits = old;
      }
    }
    return -1;
  }

  // A hint only: whether the worker watches its mailbox without sleeping.
  void setAwake(int n, bool awake) {
    std::atomic<uint64_t>& word = words_[n / 64].awake;
    if (awake) {
      word.fetch_or(bitOf(n), std::memory_order_relaxed);
    } else {
      word.fetch_and(~bitOf(n), std::memory_order_relaxed);
    }
  }

  bool any() const {
    for (size_t i = 0; i < count_; ++i)
      if (words_[i].bits.load(std::memory_order_relaxed) != 0) return true;
    return false;
  }

 private:
  struct alignas(64) Word {
    std::atomic<uint64_t> bits{0};
    alignas(64) std::atomic<uint64_t> awake{0};
  };
  static uint64_t bitOf(int n) { return uint64_t{1} << (n % 64); }

  const size_t count_;
  std::unique_ptr<Word[]> words_;
};

// Items of one commit that the server refused for good.
struct MailboxIndexer::RejectTally {
  int64_t count = 0;
  std::string firstType;
  std::string firstReason;

  void add(const BulkItem& item) {
    if (count++ == 0) {
      firstType = item.errorType;
      firstReason = item.errorReason;
    }
  }
};

namespace {

// Sets bits in a worker's mailbox and wakes the worker if it sleeps there.
void post(std::atomic<uint32_t>& mail, uint32_t bits) {
  if (mail.fetch_or(bits) & kAsleep) futexWake(mail, 1);
}

// Spins until the mailbox holds something; false when it stayed empty.
bool spinOn(const std::atomic<uint32_t>& mail, int spins) {
  for (int i = 0; i < spins; ++i) {
    if (mail.load(std::memory_order_relaxed) != 0) return true;
    cpuRelax();
  }
  return false;
}

// Waits until the mailbox holds something and empties it.
uint32_t collect(std::atomic<uint32_t>& mail) {
  for (;;) {
    uint32_t empty = 0;
    if (mail.compare_exchange_strong(empty, kAsleep)) futexWait(mail, kAsleep);
    if (const uint32_t got = mail.exchange(0) & ~kAsleep; got != 0) return got;
  }
}

// A start bit of this thread's own for claiming idle workers.
unsigned senderStart() {
  static std::atomic<unsigned> next{0};
  thread_local const unsigned start = next.fetch_add(13);
  return start;
}

}  // namespace

MailboxIndexer::MailboxIndexer(std::shared_ptr<EsClient> client, BulkIndexerOptions options)
    : client_(std::move(client)), options_(std::move(options)) {
  const int count = std::max(options_.workers, 1);
  idle_ = std::make_unique<IdleWorkers>(count);
  // Room for the request that takes a batch past its limit.
  for (int i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>(i, options_.target));
  for (auto& w : workers_) threads_.emplace_back([this, worker = w.get()] { workerLoop(*worker); });
  flushTimer_ = std::thread([this] { flushTimerLoop(); });
}

MailboxIndexer::~MailboxIndexer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  ackCv_.notify_all();
  stopCv_.notify_all();
  idleEpoch_.fetch_add(1);
  futexWake(idleEpoch_, INT32_MAX);
  for (auto& w : workers_) post(w->mail, kStop);
  flushTimer_.join();
  for (std::thread& t : threads_) t.join();
}

// ---- the hand-off ----

void MailboxIndexer::handOver(Worker& w, IndexRequest& request) {
  w.slot = std::move(request);
  post(w.mail, kRequest);
}

void MailboxIndexer::add(IndexRequest request) {
  const unsigned start = senderStart();
  for (;;) {
    if (int n = idle_->claim(start); n >= 0) return handOver(*workers_[n], request);
    for (int i = 0; i < kSenderSpins && !idle_->any(); ++i) cpuRelax();
    if (idle_->any()) continue;

    // Announce the wait before the last look, so that a worker that becomes
    // idle after that look sees a waiter and wakes it.
    sendersWaiting_.fetch_add(1);
    const uint32_t epoch = idleEpoch_.load();
    const int n = idle_->claim(start);
    if (n < 0 && !stopping_.load()) futexWait(idleEpoch_, epoch);
    sendersWaiting_.fetch_sub(1);
    if (n >= 0) return handOver(*workers_[n], request);
    if (stopping_.load()) return;
  }
}

void MailboxIndexer::announceIdle() {
  if (sendersWaiting_.load() == 0) return;
  idleEpoch_.fetch_add(1);
  futexWake(idleEpoch_, 1);
}

IndexerCounts MailboxIndexer::counts() const {
  IndexerCounts c;
  c.delivered = delivered_.load();
  c.rejected = rejected_.load();
  for (const auto& w : workers_) {
    c.handedIn += w->handedIn.load();
    c.droppedNoJson += w->droppedNoJson.load();
    c.pending += w->pending.load();
  }
  return c;
}

// ---- the worker ----

// Makes the worker idle and returns its mail once it has some; the worker is
// no longer idle then, and its slot holds a request when the mail says so.
uint32_t MailboxIndexer::awaitWork(Worker& w) {
  idle_->setAwake(w.number, true);
  idle_->put(w.number);
  announceIdle();
  // Senders prefer an awake worker; once it stops watching, they take it
  // only when no awake one is left.
  spinOn(w.mail, kWorkerSpins);
  idle_->setAwake(w.number, false);
  uint32_t mail = collect(w.mail);
  if ((mail & kRequest) || idle_->withdraw(w.number)) return mail;
  // A sender claimed the worker as it was woken for something else: its
  // request is on the way.
  while (!(mail & kRequest)) mail |= collect(w.mail);
  return mail;
}

void MailboxIndexer::workerLoop(Worker& w) {
  for (;;) {
    const uint32_t mail = awaitWork(w);
    if (mail & kRequest) recoverIfNodeLost(takeRequest(w));
    if ((mail & kStop) || stopping_.load()) return;
    if (mail & kFlush) answerFlushes(w);
  }
}

// A failed commit for want of a node keeps the worker from taking anything
// until a node is back; other failures do not.
void MailboxIndexer::recoverIfNodeLost(const Status& committed) {
  if (!committed.ok() && client_ && (isTransportFailure(committed.error()) || isNoNode(committed.error()))) {
    waitForLiveNode();
  }
}

Status MailboxIndexer::takeRequest(Worker& w) {
  const IndexRequest request = std::move(w.slot);
  w.handedIn.fetch_add(1, std::memory_order_relaxed);
  if (!w.batch.append(request).ok()) {
    w.droppedNoJson.fetch_add(1, std::memory_order_relaxed);
    return Status::Ok();
  }
  w.pending.store(static_cast<int64_t>(w.batch.size()), std::memory_order_relaxed);
  if (w.batch.size() >= options_.maxRequests || w.batch.estimatedBytes() >= options_.maxBytes) return commit(w);
  return Status::Ok();
}

// Answers every flush signal sent so far, one at a time, each with its own
// acknowledgement.
void MailboxIndexer::answerFlushes(Worker& w) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (w.flushesAcknowledged >= w.flushesSignalled || stopping_) return;
    }
    Status committed;
    if (!w.batch.empty()) committed = commit(w);
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++w.flushesAcknowledged;
    }
    ackCv_.notify_all();
    recoverIfNodeLost(committed);
  }
}

Status MailboxIndexer::commit(Worker& w) {
  const int64_t executionId = commitCounter_.fetch_add(1) + 1;
  const size_t requests = w.batch.size();
  std::optional<BulkReply> reply;
  RejectTally tally;
  Status result;
  for (int failed = 0;;) {
    reply.reset();
    result = attempt(w, reply, tally);
    if (result.ok()) break;
    // Without a connection there is nothing to wait for.
    auto wait = client_ ? options_.backoff.next(++failed, w.draw()) : std::nullopt;
    if (!wait || !sleepFor(*wait)) break;
  }
  after(executionId, requests, reply ? &*reply : nullptr, result.ok() ? nullptr : &result.error());
  if (tally.count > 0) {
    const std::string line =
        fmt::format("bulk commit {}: {} documents rejected by the server, first: {} [type={}]", executionId,
                    tally.count, tally.firstReason, tally.firstType);
    options_.log ? options_.log(line) : suggest::logLine(line);
  }
  return result;
}

Status MailboxIndexer::attempt(Worker& w, std::optional<BulkReply>& reply, RejectTally& tally) {
  if (!client_) return noNodeAvailable("no Elasticsearch connection");
  {
    // The batch is the body; the reply text goes as soon as it is decoded.
    const std::vector<std::string_view> parts = w.batch.bodyParts();
    auto sent = client_->sendRequest("POST", "/_bulk", {}, EsBody::textParts(parts), "application/x-ndjson");
    if (!sent.ok()) return sent.error();
    auto decoded = decodeBulkReplyInPlace(sent->body);
    if (!decoded.ok()) return decoded.error();
    reply = std::move(decoded.value());
  }

  // Items answer the requests of the batch by position.
  const size_t noted = w.batch.size();
  const std::vector<BulkItem>& items = reply->items;
  std::vector<size_t> retried;
  int64_t delivered = 0;
  const int64_t rejectedBefore = tally.count;
  for (size_t i = 0; i < noted; ++i) {
    if (i >= items.size()) {
      // The server said nothing of this action: stored unless it reported errors.
      if (reply->errors) {
        tally.add(BulkItem{0, "", "no item in the bulk reply"});
      } else {
        ++delivered;
      }
      continue;
    }
    const int status = items[i].status;
    if (reply->errors && isRetriedStatus(status)) {
      retried.push_back(i);
    } else if (isSuccess(status)) {
      ++delivered;
    } else {
      tally.add(items[i]);
    }
  }
  w.batch.keepOnly(retried);
  delivered_.fetch_add(delivered);
  rejected_.fetch_add(tally.count - rejectedBefore);
  w.pending.store(static_cast<int64_t>(w.batch.size()), std::memory_order_relaxed);
  if (!retried.empty()) return Error("elastic: uncommitted bulk response items");
  return Status::Ok();
}

void MailboxIndexer::after(int64_t /*executionId*/, size_t requests, const BulkReply* /*response*/, const Error* err) {
  const std::string line = err ? fmt::format("bulk commit failed, err: {}\n", err->text())
                               : fmt::format("commit successfully, len(requests)={}\n", requests);
  options_.output ? options_.output(line) : writeStdout(line);
}

void MailboxIndexer::waitForLiveNode() {
  while (sleepFor(options_.liveNodeCheckInterval)) {
    client_->checkNodes(options_.liveNodeCheckDeadline, true);
    if (client_->anyNodeAlive().ok()) break;
  }
}

bool MailboxIndexer::sleepFor(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mu_);
  return !stopCv_.wait_for(lock, wait, [this] { return stopping_.load(); });
}

// ---- flushing ----

void MailboxIndexer::signalAndWait(Worker& w) {
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t mine = ++w.flushesSignalled;
  post(w.mail, kFlush);  // after the count: the worker reads the count once it has taken the mail
  ackCv_.wait(lock, [&] { return w.flushesAcknowledged >= mine || stopping_; });
}

Status MailboxIndexer::flush() {
  for (auto& w : workers_) signalAndWait(*w);
  return Status::Ok();
}

bool MailboxIndexer::finalFlush(std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock<std::mutex> lock(mu_);
  std::vector<uint64_t> signalled;
  signalled.reserve(workers_.size());
  for (auto& w : workers_) {
    signalled.push_back(++w->flushesSignalled);
    post(w->mail, kFlush);
  }
  auto allAcknowledged = [&] {
    if (stopping_) return true;
    for (size_t i = 0; i < workers_.size(); ++i) {
      if (workers_[i]->flushesAcknowledged < signalled[i]) return false;
    }
    return true;
  };
  // A cluster that has gone for good would hold a worker in back-off or in
  // its wait for a node without end: the bound ends the run regardless.
  ackCv_.wait_until(lock, deadline, allAcknowledged);
  for (size_t i = 0; i < workers_.size(); ++i) {
    if (workers_[i]->flushesAcknowledged < signalled[i]) return false;
  }
  return true;
}

void MailboxIndexer::flushTimerLoop() {
  const auto interval = options_.flushInterval;
  auto next = std::chrono::steady_clock::now() + interval;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (stopCv_.wait_until(lock, next, [this] { return stopping_.load(); })) return;
    }
    flush();
    // Ticks that passed during a long flush collapse into one flush at once.
    const auto now = std::chrono::steady_clock::now();
    next += interval;
    if (next <= now) next = now;
  }
}

}  // namespace suggest::reference
