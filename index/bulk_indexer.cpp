#include "index/bulk_indexer.h"

#include <fmt/format.h>

#include <cmath>
#include <random>

#include "index/es_errors.h"
#include "support/console.h"

namespace suggest {

// A request waiting in add until a worker takes it.
struct BulkIndexer::Offer {
  IndexRequest* request = nullptr;
  std::atomic<bool> taken{false};  // written under the indexer's mutex
  std::condition_variable cv;
};

struct BulkIndexer::Worker {
  explicit Worker(int n) : number(n), random(std::random_device{}()) {}

  // A uniform draw with 0 <= r < 1.
  double draw() { return std::ldexp(static_cast<double>(random() >> 11), -53); }

  const int number;
  PendingBatch batch;  // touched by this worker's thread only
  std::mt19937_64 random;
  std::atomic<int64_t> pending{0};
  // Guarded by the indexer's mutex:
  uint64_t flushesSignalled = 0;
  uint64_t flushesAcknowledged = 0;
  bool waitingForNode = false;
};

// Items of one commit that the server refused for good.
struct BulkIndexer::RejectTally {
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

// A hand-off is a rendezvous of two threads; while requests stream in, a
// short spin saves both sides a sleep and a wake-up per request.
constexpr int kHandoffSpins = 4000;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

bool isRetriedStatus(int status) { return status == 408 || status == 429 || status == 503 || status == 507; }

bool isSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

BulkIndexer::BulkIndexer(std::shared_ptr<EsClient> client, BulkIndexerOptions options)
    : client_(std::move(client)), options_(std::move(options)) {
  const int count = std::max(options_.workers, 1);
  for (int i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>(i));
  for (auto& w : workers_) threads_.emplace_back([this, worker = w.get()] { workerLoop(*worker); });
  flushTimer_ = std::thread([this] { flushTimerLoop(); });
}

BulkIndexer::~BulkIndexer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  workCv_.notify_all();
  ackCv_.notify_all();
  stopCv_.notify_all();
  flushTimer_.join();
  for (std::thread& t : threads_) t.join();
}

void BulkIndexer::add(IndexRequest request) {
  Offer offer;
  offer.request = &request;
  {
    std::lock_guard<std::mutex> lock(mu_);
    offers_.push_back(&offer);
    offerCount_.fetch_add(1);
    if (idleWorkers_ > 0) workCv_.notify_one();
  }
  for (int i = 0; i < kHandoffSpins && !offer.taken.load(std::memory_order_acquire); ++i) cpuRelax();
  std::unique_lock<std::mutex> lock(mu_);  // also waits until the taker has let go of the offer
  offer.cv.wait(lock, [&] { return offer.taken.load() || stopping_; });
  if (!offer.taken.load() && std::erase(offers_, &offer) > 0) offerCount_.fetch_sub(1);
}

IndexerCounts BulkIndexer::counts() const {
  IndexerCounts c;
  c.handedIn = handedIn_.load();
  c.droppedNoJson = droppedNoJson_.load();
  c.delivered = delivered_.load();
  c.rejected = rejected_.load();
  for (const auto& w : workers_) c.pending += w->pending.load();
  return c;
}

// ---- the worker ----

BulkIndexer::Work BulkIndexer::waitForWork(Worker& w, IndexRequest& request) {
  // Requests usually follow each other closely: look out for the next one
  // for a moment before going to sleep.
  for (int i = 0; i < kHandoffSpins && offerCount_.load(std::memory_order_relaxed) == 0; ++i) cpuRelax();
  std::unique_lock<std::mutex> lock(mu_);
  auto ready = [&] { return stopping_ || w.flushesSignalled > w.flushesAcknowledged || !offers_.empty(); };
  if (!ready()) {
    ++idleWorkers_;
    workCv_.wait(lock, ready);
    --idleWorkers_;
  }
  if (stopping_) return Work::kStop;
  if (w.flushesSignalled > w.flushesAcknowledged) return Work::kFlush;
  Offer* offer = offers_.front();
  offers_.pop_front();
  offerCount_.fetch_sub(1);
  request = std::move(*offer->request);
  offer->taken.store(true, std::memory_order_release);
  offer->cv.notify_one();  // under the lock: the sender returns only once it holds the lock again
  return Work::kRequest;
}

void BulkIndexer::workerLoop(Worker& w) {
  for (;;) {
    IndexRequest request;
    const Work work = waitForWork(w, request);
    if (work == Work::kStop) return;
    Status committed;
    if (work == Work::kFlush) {
      if (!w.batch.empty()) committed = commit(w);
      acknowledgeFlush(w);
    } else {
      takeRequest(w, std::move(request), committed);
    }
    if (!committed.ok() && client_ && (isTransportFailure(committed.error()) || isNoNode(committed.error()))) {
      waitForLiveNode(w);
    }
  }
}

void BulkIndexer::takeRequest(Worker& w, IndexRequest request, Status& committed) {
  handedIn_.fetch_add(1);
  auto lines = serializeRequest(request);
  if (!lines.ok()) {
    droppedNoJson_.fetch_add(1);
    return;
  }
  w.batch.append(std::move(lines.value()));
  setPending(w);
  if (w.batch.size() >= options_.maxRequests || w.batch.estimatedBytes() >= options_.maxBytes) committed = commit(w);
}

void BulkIndexer::acknowledgeFlush(Worker& w) {
  std::lock_guard<std::mutex> lock(mu_);
  ++w.flushesAcknowledged;
  ackCv_.notify_all();
}

void BulkIndexer::setPending(Worker& w) { w.pending.store(static_cast<int64_t>(w.batch.size())); }

Status BulkIndexer::commit(Worker& w) {
  const int64_t executionId = commitCounter_.fetch_add(1) + 1;
  const std::vector<RequestLinesPtr> requests = w.batch.requests();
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
    options_.log ? options_.log(line) : logLine(line);
  }
  return result;
}

Status BulkIndexer::attempt(Worker& w, std::optional<BulkReply>& reply, RejectTally& tally) {
  if (!client_) return noNodeAvailable("no Elasticsearch connection");
  const std::vector<RequestLinesPtr> noted = w.batch.requests();
  const std::string body = w.batch.body();
  auto sent = client_->sendRequest("POST", "/_bulk", {}, EsBody::text(body), "application/x-ndjson");
  if (!sent.ok()) return sent.error();
  auto decoded = decodeBulkReply(sent->body);
  if (!decoded.ok()) return decoded.error();
  reply = std::move(decoded.value());

  w.batch.clear();
  const std::vector<BulkItem>& items = reply->items;
  bool retried = false;
  for (size_t i = 0; i < noted.size(); ++i) {
    if (i >= items.size()) {
      // The server said nothing of this action: stored unless it reported errors.
      if (reply->errors) {
        tally.add(BulkItem{0, "", "no item in the bulk reply"});
        rejected_.fetch_add(1);
      } else {
        delivered_.fetch_add(1);
      }
      continue;
    }
    const int status = items[i].status;
    if (reply->errors && isRetriedStatus(status)) {
      w.batch.append(noted[i]);
      retried = true;
    } else if (isSuccess(status)) {
      delivered_.fetch_add(1);
    } else {
      tally.add(items[i]);
      rejected_.fetch_add(1);
    }
  }
  setPending(w);
  if (retried) return Error("elastic: uncommitted bulk response items");
  return Status::Ok();
}

void BulkIndexer::after(int64_t /*executionId*/, const std::vector<RequestLinesPtr>& requests,
                        const BulkReply* /*response*/, const Error* err) {
  const std::string line = err ? fmt::format("bulk commit failed, err: {}\n", err->text())
                               : fmt::format("commit successfully, len(requests)={}\n", requests.size());
  options_.output ? options_.output(line) : writeStdout(line);
}

void BulkIndexer::waitForLiveNode(Worker& w) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    w.waitingForNode = true;
  }
  ackCv_.notify_all();
  while (sleepFor(options_.liveNodeCheckInterval)) {
    client_->checkNodes(options_.liveNodeCheckDeadline, true);
    if (client_->anyNodeAlive().ok()) break;
  }
  std::lock_guard<std::mutex> lock(mu_);
  w.waitingForNode = false;
}

bool BulkIndexer::sleepFor(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mu_);
  return !stopCv_.wait_for(lock, wait, [this] { return stopping_; });
}

// ---- flushing ----

bool BulkIndexer::signalAndWait(Worker& w, std::optional<std::chrono::steady_clock::time_point> bound) {
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t mine = ++w.flushesSignalled;
  workCv_.notify_all();
  auto acknowledged = [&] { return w.flushesAcknowledged >= mine || stopping_; };
  if (!bound) {
    ackCv_.wait(lock, acknowledged);
    return w.flushesAcknowledged >= mine;
  }
  if (ackCv_.wait_until(lock, *bound, acknowledged)) return w.flushesAcknowledged >= mine;
  // Past the bound, a worker that is committing is still waited for, one
  // that is waiting for a live node is not.
  ackCv_.wait(lock, [&] { return acknowledged() || w.waitingForNode; });
  return w.flushesAcknowledged >= mine;
}

Status BulkIndexer::flush() {
  for (auto& w : workers_) signalAndWait(*w, std::nullopt);
  return Status::Ok();
}

bool BulkIndexer::finalFlush(std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool all = true;
  for (auto& w : workers_) all = signalAndWait(*w, deadline) && all;
  return all;
}

void BulkIndexer::flushTimerLoop() {
  const auto interval = options_.flushInterval;
  auto next = std::chrono::steady_clock::now() + interval;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (stopCv_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
    flush();
    // Ticks that passed during a long flush collapse into one flush at once.
    const auto now = std::chrono::steady_clock::now();
    next += interval;
    if (next <= now) next = now;
  }
}

}  // namespace suggest
