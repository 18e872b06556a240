// The bulk indexer against a stand-in node: the commit rule by count and by
// size, item retries, rejected items, a node that goes away, the end of a run.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <simdjson.h>

#include "index/bulk_indexer.h"
#include "index/es_client.h"
#include "index/pending_batch.h"
#include "tests/index/standin_client_fixture.h"
#include "tests/support/no_thread_room.h"
#include "tests/support/standin_process.h"

namespace suggest {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

IndexRequest requestNumber(int i, size_t keywordBytes = 8) {
  IndexRequest r;
  r.id = fmt::format("{:032x}", i);
  std::string keyword = fmt::format("k{}", i);
  keyword.resize(std::max(keywordBytes, keyword.size()), 'x');
  r.document.Keyword = keyword;
  r.document.YearCount = i % 10;  // one digit: documents of one keyword length have one size
  r.document.KeywordVersion = "20240101";
  return r;
}

struct BulkLogEntry {
  int64_t items;
  int64_t bytes;
  std::vector<std::string> ids;
};

std::vector<BulkLogEntry> bulkLog(StandinProcess& standin) {
  std::vector<BulkLogEntry> out;
  auto body = standin.control("GET", "/_standin/log");
  if (!body.ok()) return out;
  simdjson::dom::parser parser;
  simdjson::dom::array entries;
  if (parser.parse(*body).get_array().get(entries) != simdjson::SUCCESS) return out;
  for (auto e : entries) {
    BulkLogEntry entry{-1, -1, {}};
    simdjson::dom::array ids;
    if (e["items"].get_int64().get(entry.items) || e["bytes"].get_int64().get(entry.bytes) ||
        e["ids"].get_array().get(ids)) {
      ADD_FAILURE() << "unexpected stand-in log: " << *body;
      return {};
    }
    for (auto id : ids) entry.ids.emplace_back(std::string_view(id.get_string().value_unsafe()));
    out.push_back(std::move(entry));
  }
  return out;
}

class BulkIndexerTest : public StandinClientTest {
 protected:
  // One worker and no timer-driven flushes unless a test asks for them.
  BulkIndexerOptions options() {
    BulkIndexerOptions o;
    o.workers = 1;
    o.flushInterval = milliseconds(3600 * 1000);
    o.output = output_.sink();
    o.log = log_.sink();
    return o;
  }

};

TEST_F(BulkIndexerTest, TheTenThousandthRequestCommitsAtOnce) {
  BulkIndexer indexer(client_, options());
  for (int i = 0; i < 10000; ++i) indexer.add(requestNumber(i));
  ASSERT_TRUE(output_.waitFor(1));
  EXPECT_EQ(output_.get(), std::vector<std::string>{"commit successfully, len(requests)=10000\n"});
  // One request of all 10,000: nothing was committed before the last came.
  auto entries = bulkLog(*standin_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].items, 10000);
  const IndexerCounts c = indexer.counts();
  EXPECT_EQ(c.handedIn, 10000);
  EXPECT_EQ(c.delivered, 10000);
  EXPECT_EQ(c.pending, 0);
}

TEST_F(BulkIndexerTest, ABodyOfFiveMebibytesCommitsOneByteLessDoesNot) {
  constexpr size_t kLimit = 5242880;
  constexpr int kRequests = 8;
  auto bytesOf = [](const IndexRequest& r) {
    std::string lines;
    EXPECT_TRUE(appendRequestLines(ActionTarget{}, r, lines).ok());
    return lines.size();
  };
  const size_t base = bytesOf(requestNumber(0, 0)) - std::string("k0").size();
  const size_t keyword = kLimit / kRequests - base;  // every request the same size
  ASSERT_EQ(bytesOf(requestNumber(0, keyword)) * kRequests, kLimit);

  BulkIndexer indexer(client_, options());
  // One byte short: nothing happens until a flush.
  for (int i = 0; i < kRequests - 1; ++i) indexer.add(requestNumber(i, keyword));
  indexer.add(requestNumber(kRequests - 1, keyword - 1));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(output_.get().empty());
  indexer.flush();
  ASSERT_EQ(output_.get().size(), 1u);

  // Exactly the limit: committed by the last request.
  for (int i = 0; i < kRequests; ++i) indexer.add(requestNumber(100 + i, keyword));
  ASSERT_TRUE(output_.waitFor(2));
  auto entries = bulkLog(*standin_);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].bytes, static_cast<int64_t>(kLimit - 1));
  EXPECT_EQ(entries[1].bytes, static_cast<int64_t>(kLimit));
  EXPECT_EQ(indexer.counts().delivered, 2 * kRequests);
}

// Gzip'd bodies are bounded by their plain size, as plain ones are: a batch
// of exactly 5 MiB is committed by its last request, and the node reads back
// all of it. A node that takes no compressed bodies rejects them, and the
// log says once what may be the cause.
TEST_F(BulkIndexerTest, GzippedBodiesCommitByTheirPlainSize) {
  constexpr size_t kLimit = 5242880;
  constexpr int kRequests = 8;
  std::string lines;
  ASSERT_TRUE(appendRequestLines(ActionTarget{}, requestNumber(0, 0), lines).ok());
  const size_t keyword = kLimit / kRequests - (lines.size() - std::string("k0").size());
  BulkIndexerOptions o = options();
  o.gzipBodies = true;
  {
    BulkIndexer indexer(client_, o);
    for (int i = 0; i < kRequests; ++i) indexer.add(requestNumber(i, keyword));
    ASSERT_TRUE(output_.waitFor(1));
    EXPECT_EQ(output_.get(), std::vector<std::string>{"commit successfully, len(requests)=8\n"});
    auto entries = bulkLog(*standin_);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].bytes, static_cast<int64_t>(kLimit));  // as the node decoded it
    EXPECT_EQ(indexer.counts().delivered, kRequests);
  }
  StandinOptions plainOnly;
  plainOnly.extraArgs = {"--http-compression", "off"};
  auto refusing = StandinProcess::start(plainOnly);
  ASSERT_TRUE(refusing.ok()) << refusing.error().text();
  auto client = EsClient::connect({(*refusing)->url()});
  ASSERT_TRUE(client.ok()) << client.error().text();
  Lines output, log;
  o.output = output.sink();
  o.log = log.sink();
  BulkIndexer indexer(*client, o);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3; ++i) indexer.add(requestNumber(round * 10 + i));
    indexer.flush();
  }
  EXPECT_EQ(indexer.counts().rejected, 6);
  const std::vector<std::string> logged = log.get();
  size_t hints = 0;
  for (const std::string& line : logged) {
    hints += line.starts_with("the cluster refused a gzip'd bulk body: elastic: Error 400 (Bad Request): ") &&
             line.ends_with("; if it does not take Content-Encoding: gzip, SUGGEST_ES_COMPRESSION=none sends bodies plain");
  }
  EXPECT_EQ(hints, 1u) << fmt::format("{}", fmt::join(logged, "\n"));
}

// Every item status the indexer meets in a reply that reports errors: the
// first two of five items refused with it, once.
struct ItemStatusCase {
  int status;
  bool retried;         // the two are sent again, alone, and then stored
  int64_t delivered;
  int64_t rejected;
  const char* logTail;  // the end of the one log line; nullptr: no line
};
const ItemStatusCase kItemStatusCases[] = {
    {408, true, 5, 0, nullptr},
    {429, true, 5, 0, nullptr},
    {503, true, 5, 0, nullptr},
    {507, true, 5, 0, nullptr},
    {400, false, 3, 2, "failed to parse [type=mapper_parsing_exception]"},
    {409, false, 3, 2, "version conflict, document already exists (current version [1]) "
                       "[type=version_conflict_engine_exception]"},
    {500, false, 3, 2, "bulk item failed with status 500 [type=exception]"},
};

// Runs one case against a fresh indexer on the reset stand-in.
void expectItemStatusOutcome(StandinProcess& standin, const std::shared_ptr<EsClient>& client,
                             BulkIndexerOptions o, const ItemStatusCase& c) {
  SCOPED_TRACE("item status " + std::to_string(c.status));
  ASSERT_TRUE(standin.control("POST", "/_standin/reset").ok());
  ASSERT_TRUE(standin.control("POST", fmt::format("/_standin/item-status?status={}&requests=1&items=2", c.status)).ok());
  Lines output, log;
  o.output = output.sink();
  o.log = log.sink();
  o.backoff = CommitBackoff(milliseconds(10), milliseconds(1000));
  BulkIndexer indexer(client, o);
  for (int i = 0; i < 5; ++i) indexer.add(requestNumber(i));
  indexer.flush();
  EXPECT_EQ(output.get(), std::vector<std::string>{"commit successfully, len(requests)=5\n"});
  auto entries = bulkLog(standin);
  ASSERT_EQ(entries.size(), c.retried ? 2u : 1u);
  EXPECT_EQ(entries[0].items, 5);
  if (c.retried) {
    EXPECT_EQ(entries[1].ids, (std::vector<std::string>{requestNumber(0).id, requestNumber(1).id}));
  }
  const IndexerCounts counts = indexer.counts();
  EXPECT_EQ(counts.delivered, c.delivered);
  EXPECT_EQ(counts.rejected, c.rejected);
  EXPECT_EQ(counts.pending, 0);
  const std::vector<std::string> lines = log.get();
  if (c.logTail == nullptr) {
    EXPECT_TRUE(lines.empty()) << lines.front();
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("bulk commit 1: 2 documents rejected by the server, first: ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(c.logTail)) << lines[0];
  }
}

TEST_F(BulkIndexerTest, ItemsRefusedFor429AreSentAgainAfterTheBackoff) {
  ASSERT_TRUE(standin_->control("POST", "/_standin/item-status?status=429&requests=1&items=2").ok());
  BulkIndexer indexer(client_, options());
  for (int i = 0; i < 5; ++i) indexer.add(requestNumber(i));
  const auto start = Clock::now();
  indexer.flush();
  const auto took = Clock::now() - start;
  // The first back-off waits 400 ms to 800 ms.
  EXPECT_GE(took, milliseconds(400));
  EXPECT_LT(took, milliseconds(2900));
  EXPECT_EQ(output_.get(), std::vector<std::string>{"commit successfully, len(requests)=5\n"});
  EXPECT_EQ(indexer.counts().delivered, 5);

  // Every status that is retried, on a quick back-off.
  for (const ItemStatusCase& c : kItemStatusCases) {
    if (c.retried) expectItemStatusOutcome(*standin_, client_, options(), c);
  }
}

// Every status that is not retried: counted as rejected and logged once.
TEST_F(BulkIndexerTest, ItemsRefusedFor400AreReported) {
  for (const ItemStatusCase& c : kItemStatusCases) {
    if (!c.retried) expectItemStatusOutcome(*standin_, client_, options(), c);
  }
}

// The check of a rebuild compares the distinct ids confirmed with what the
// index holds: an id stored twice is one document, a refused one is none.
TEST_F(BulkIndexerTest, DeliveredIdsCountEachConfirmedIdOnce) {
  ASSERT_TRUE(standin_->control("POST", "/_standin/item-status?status=400&requests=1&items=1").ok());
  DeliveredIds ids;
  BulkIndexerOptions o = options();
  o.deliveredIds = &ids;
  BulkIndexer indexer(client_, o);
  for (int i : {7, 8, 7}) indexer.add(requestNumber(i));  // the first 7 is refused
  indexer.flush();
  EXPECT_EQ(ids.distinct(), 2);
  for (int i : {8, 9}) indexer.add(requestNumber(i));
  indexer.flush();
  EXPECT_EQ(indexer.counts().delivered, 4);
  EXPECT_EQ(ids.distinct(), 3);
}

TEST_F(BulkIndexerTest, FlushesOfEmptyBatchesAndDocumentsWithoutJson) {
  BulkIndexerOptions o = options();
  o.workers = 3;
  BulkIndexer indexer(client_, o);
  indexer.flush();
  IndexRequest broken = requestNumber(1);
  broken.document.WordRank = std::nan("");
  indexer.add(broken);
  indexer.flush();
  EXPECT_TRUE(output_.get().empty());
  EXPECT_TRUE(bulkLog(*standin_).empty());
  EXPECT_EQ(indexer.counts().handedIn, 1);
  EXPECT_EQ(indexer.counts().droppedNoJson, 1);
}

// The commit rule as the system sets it: with every option at its default,
// one request is committed by the flush timer's tick, a second after the
// indexer started, and by nothing sooner.
TEST_F(BulkIndexerTest, WithTheDefaultsOneRequestIsCommittedByTheOneSecondTick) {
  BulkIndexerOptions o;
  o.output = output_.sink();
  o.log = log_.sink();
  const auto start = Clock::now();
  BulkIndexer indexer(client_, o);
  indexer.add(requestNumber(1));
  ASSERT_TRUE(output_.waitFor(1, milliseconds(5000))) << "no commit within 5 s";
  EXPECT_GE(Clock::now() - start, milliseconds(1000));
  EXPECT_EQ(output_.get(), std::vector<std::string>{"commit successfully, len(requests)=1\n"});
}

TEST_F(BulkIndexerTest, TheFlushTimerCommitsOnItsOwn) {
  BulkIndexerOptions o = options();
  o.workers = 2;
  o.flushInterval = milliseconds(100);
  BulkIndexer indexer(client_, o);
  indexer.add(requestNumber(1));
  ASSERT_TRUE(output_.waitFor(1, milliseconds(3000)));
  EXPECT_EQ(output_.get()[0], "commit successfully, len(requests)=1\n");
}

// Quick back-off and checks, so that a lost node costs seconds, not half a minute.
BulkIndexerOptions quickRecovery(BulkIndexerOptions o) {
  o.backoff = CommitBackoff(milliseconds(10), milliseconds(300));
  o.liveNodeCheckInterval = milliseconds(300);
  o.liveNodeCheckDeadline = milliseconds(300);
  return o;
}

TEST_F(BulkIndexerTest, AWorkerWaitsForTheNodeAndItsBatchArrives) {
  BulkIndexer indexer(client_, quickRecovery(options()));
  for (int i = 0; i < 3; ++i) indexer.add(requestNumber(i));
  ASSERT_TRUE(standin_->control("POST", "/_standin/down?seconds=2").ok());
  indexer.flush();
  auto lines = output_.get();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("bulk commit failed, err: ", 0), 0u) << lines[0];
  EXPECT_EQ(indexer.counts().pending, 3);

  // The worker takes nothing until the node is back.
  const auto start = Clock::now();
  indexer.add(requestNumber(3));
  EXPECT_GT(Clock::now() - start, milliseconds(500));
  indexer.flush();
  EXPECT_EQ(output_.get().back(), "commit successfully, len(requests)=4\n");
  const IndexerCounts c = indexer.counts();
  EXPECT_EQ(c.delivered, 4);
  EXPECT_EQ(c.pending, 0);
  auto entries = bulkLog(*standin_);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().items, 4);
}

TEST_F(BulkIndexerTest, ServerErrorsKeepTheBatchWithoutWaitingForANode) {
  ASSERT_TRUE(standin_->control("POST", "/_standin/request-status?status=503&requests=100&body=empty").ok());
  BulkIndexer indexer(client_, quickRecovery(options()));
  for (int i = 0; i < 3; ++i) indexer.add(requestNumber(i));
  indexer.flush();
  EXPECT_EQ(output_.get(), std::vector<std::string>{"bulk commit failed, err: elastic: Error 503 (Service Unavailable)\n"});
  EXPECT_EQ(indexer.counts().pending, 3);

  ASSERT_TRUE(standin_->control("POST", "/_standin/reset").ok());
  indexer.add(requestNumber(3));
  indexer.flush();
  EXPECT_EQ(output_.get().back(), "commit successfully, len(requests)=4\n");
  EXPECT_EQ(indexer.counts().delivered, 4);
  // The worker did not wait for a node: no node check reached the stand-in
  // since the reset, only the one bulk request.
  auto stats = standin_->control("GET", "/_standin/stats");
  ASSERT_TRUE(stats.ok());
  EXPECT_NE(stats->find("\"paths\":{\"POST /_bulk\":1}"), std::string::npos) << *stats;
}

// libcurl sends a request once more on a fresh connection when a reused one
// closes without a reply; the second close is a transport failure that the
// commit retries after its back-off.
TEST_F(BulkIndexerTest, ConnectionsClosedWithoutReplyAreRetried) {
  ASSERT_TRUE(standin_->control("POST", "/_standin/close?requests=2").ok());
  BulkIndexer indexer(client_, quickRecovery(options()));
  for (int i = 0; i < 3; ++i) indexer.add(requestNumber(i));
  indexer.flush();
  EXPECT_EQ(output_.get(), std::vector<std::string>{"commit successfully, len(requests)=3\n"});
  EXPECT_EQ(indexer.counts().delivered, 3);
  auto stats = standin_->control("GET", "/_standin/stats");
  ASSERT_TRUE(stats.ok());
  EXPECT_NE(stats->find("\"POST /_bulk\":3"), std::string::npos) << *stats;
}

// The bound holds for the whole flush, not for each worker: eight workers,
// each waiting for a node with a batch of its own, give up together.
TEST_F(BulkIndexerTest, TheFinalFlushIsBounded) {
  constexpr int kWorkers = 8;
  BulkIndexerOptions o = quickRecovery(options());
  o.workers = kWorkers;
  o.maxRequests = 1;  // each request is a commit, which fails; its worker then waits for a node
  BulkIndexer indexer(client_, o);
  standin_->stop();
  for (int i = 0; i < kWorkers; ++i) indexer.add(requestNumber(i));  // one to each: a waiting worker takes none
  const auto start = Clock::now();
  EXPECT_FALSE(indexer.finalFlush(std::chrono::seconds(1)));
  EXPECT_GE(Clock::now() - start, milliseconds(1000));
  EXPECT_LT(Clock::now() - start, milliseconds(7000));  // one bound per worker would take 8 s
  const IndexerCounts c = indexer.counts();
  EXPECT_EQ(c.delivered, 0);
  EXPECT_EQ(c.pending, kWorkers);
}

// A run that is asked to stop: nothing more is taken, a sender waiting for
// room returns at once, and the final flush ends by the time given although
// the cluster holds the commit unanswered.
TEST_F(BulkIndexerTest, AClosedIntakeTakesNothingAndBoundsTheFinalFlush) {
  BulkIndexerOptions o = quickRecovery(options());
  o.workers = 1;
  o.maxRequests = 2;  // the second request fills the batch, the third waits for room
  BulkIndexer indexer(client_, o);
  ASSERT_TRUE(standin_->control("POST", "/_standin/hold?seconds=30").ok());
  EXPECT_TRUE(indexer.offer(requestNumber(0)));
  EXPECT_TRUE(indexer.offer(requestNumber(1)));  // committed, and held by the cluster
  EXPECT_TRUE(indexer.offer(requestNumber(2)));
  EXPECT_TRUE(indexer.offer(requestNumber(3)));  // the filling batch is full again
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(300));
    indexer.closeIntake(Clock::now() + milliseconds(700));
  });
  const auto start = Clock::now();
  EXPECT_FALSE(indexer.offer(requestNumber(4)));  // waited for room until the close
  EXPECT_LT(Clock::now() - start, milliseconds(3000));
  closer.join();
  EXPECT_FALSE(indexer.accepting());
  EXPECT_FALSE(indexer.offer(requestNumber(5)));
  EXPECT_FALSE(indexer.finalFlush());
  EXPECT_LT(Clock::now() - start, milliseconds(4000));
  const IndexerCounts c = indexer.counts();
  EXPECT_EQ(c.handedIn, 4);
  EXPECT_EQ(c.pending, 4);
  // Let the held commit go, so that the worker can end.
  ASSERT_TRUE(standin_->control("POST", "/_standin/hold?seconds=0").ok());
}

TEST(BulkIndexerNoClientTest, CommitsFailAndNothingIsDelivered) {
  Lines output;
  BulkIndexerOptions o;
  o.workers = 2;
  o.flushInterval = milliseconds(3600 * 1000);
  o.output = output.sink();
  BulkIndexer indexer(nullptr, o);
  for (int i = 0; i < 3; ++i) indexer.add(requestNumber(i));
  EXPECT_TRUE(indexer.finalFlush(std::chrono::seconds(1)));
  for (const std::string& line : output.get()) {
    EXPECT_EQ(line, "bulk commit failed, err: no Elasticsearch connection: no Elasticsearch node available\n");
  }
  EXPECT_FALSE(output.get().empty());
  EXPECT_EQ(indexer.counts().delivered, 0);
  EXPECT_EQ(indexer.counts().pending, 3);
}

TEST(BulkIndexerSecretTest, CredentialsNeverAppearInAnyLine) {
  StandinOptions secured;
  secured.auth = "elastic:Pa55word";
  auto standin = StandinProcess::start(secured);
  ASSERT_TRUE(standin.ok()) << standin.error().text();
  EsClientOptions co;
  co.startupDeadline = milliseconds(1000);
  auto client = EsClient::connect({"http://elastic:Pa55word@" + standin.value()->address()}, co);
  ASSERT_TRUE(client.ok()) << client.error().text();
  Lines output, log;
  BulkIndexerOptions o = quickRecovery({});
  o.workers = 1;
  o.flushInterval = milliseconds(3600 * 1000);
  o.output = output.sink();
  o.log = log.sink();
  BulkIndexer indexer(client.value(), o);
  indexer.add(requestNumber(1));
  indexer.flush();
  ASSERT_TRUE(standin.value()->control("POST", "/_standin/close?requests=1").ok());
  indexer.add(requestNumber(2));
  indexer.flush();
  standin.value()->stop();
  indexer.add(requestNumber(3));
  indexer.finalFlush(std::chrono::seconds(1));
  auto lines = output.get();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "commit successfully, len(requests)=1\n");
  for (const auto& set : {lines, log.get()}) {
    for (const std::string& line : set) EXPECT_EQ(line.find("Pa55word"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace suggest

namespace suggest {
namespace {

// Many senders against few workers that commit often, while the timer and
// another thread flush: every request is taken once and stored once.
TEST_F(BulkIndexerTest, ConcurrentSendersAndFlushesLoseNothing) {
  constexpr int kSenders = 64;
  constexpr int kPerSender = 400;
  BulkIndexerOptions o = options();
  o.workers = 8;
  o.maxRequests = 97;
  o.flushInterval = milliseconds(20);
  BulkIndexer indexer(client_, o);
  std::atomic<bool> sending{true};
  std::thread flusher([&] {
    while (sending.load()) indexer.flush();
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) indexer.add(requestNumber(s * kPerSender + i));
    });
  }
  for (std::thread& t : senders) t.join();
  sending = false;
  flusher.join();
  indexer.flush();
  const IndexerCounts c = indexer.counts();
  EXPECT_EQ(c.handedIn, kSenders * kPerSender);
  EXPECT_EQ(c.delivered, kSenders * kPerSender);
  EXPECT_EQ(c.pending, 0);
  auto stats = standin_->control("GET", "/_standin/stats");
  ASSERT_TRUE(stats.ok());
  EXPECT_NE(stats->find(fmt::format("\"docs\":{},", kSenders * kPerSender)), std::string::npos) << *stats;
  for (const std::string& line : output_.get()) EXPECT_EQ(line.rfind("commit successfully", 0), 0u) << line;
}

// A cluster slower than the senders, and a limit far below what the batches
// would hold: appends wait for memory, the largest filling batch is
// committed early, and by the indexer's own account the batches never hold
// more than the limit. Every request arrives once, through offer() and
// through stages alike.
TEST(BulkIndexerMemoryTest, BatchesStayWithinTheLimitAgainstASlowCluster) {
  auto standin = StandinProcess::start({.extraArgs = {"--counting", "--max-docs-per-second", "4000"}});
  ASSERT_TRUE(standin.ok()) << standin.error().text();
  EsClientOptions co;
  co.startupDeadline = milliseconds(1000);
  auto client = EsClient::connect({standin.value()->url()}, co);
  ASSERT_TRUE(client.ok()) << client.error().text();
  Lines output;
  BulkIndexerOptions o;
  o.workers = 4;
  o.memoryBytes = size_t{1} << 20;
  o.flushInterval = milliseconds(3600 * 1000);
  o.output = output.sink();
  BulkIndexer indexer(client.value(), o);

  constexpr int kSenders = 4;
  constexpr int kPerSender = 600;  // of about 1.6 KB each: 3.8 MB in all
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      std::unique_ptr<RequestStage> stage = s % 2 == 0 ? nullptr : indexer.openStage();
      for (int i = 0; i < kPerSender; ++i) {
        const IndexRequest r = requestNumber(s * kPerSender + i, 1500);
        EXPECT_TRUE(stage ? stage->offer(r) : indexer.offer(r));
      }
      if (stage) {
        EXPECT_TRUE(stage->flush());
      }
    });
  }
  for (std::thread& t : senders) t.join();
  EXPECT_TRUE(indexer.finalFlush());

  const IndexerCounts c = indexer.counts();
  EXPECT_EQ(c.handedIn, kSenders * kPerSender);
  EXPECT_EQ(c.delivered, kSenders * kPerSender);
  EXPECT_EQ(c.pending, 0);
  const IndexerMemory m = indexer.memory();
  EXPECT_EQ(m.limit, o.memoryBytes);
  EXPECT_LE(m.peak, m.limit);
  EXPECT_GT(m.peakParts.bodies, m.limit / 2);
  EXPECT_GT(m.peakParts.lists, 0u);
  // No batch came near 10,000 requests or 5 MiB, and the timer never fired:
  // the final flush alone would have made one commit per worker.
  int64_t committed = 0;
  const std::vector<std::string> lines = output.get();
  for (const std::string& line : lines) {
    int64_t n = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "commit successfully, len(requests)=%" SCNd64, &n), 1) << line;
    committed += n;
  }
  EXPECT_EQ(committed, kSenders * kPerSender);
  EXPECT_GT(lines.size(), static_cast<size_t>(2 * o.workers));
  auto count = httpRequest("GET", standin.value()->url() + "/search_suggest_index/_count");
  ASSERT_TRUE(count.ok()) << count.error().text();
  EXPECT_EQ(count->body, fmt::format("{{\"count\":{}}}", kSenders * kPerSender));
}

TEST(BulkIndexerLifetimeTest, ThreadsThatCannotStartAreAnErrorNotACrash) {
#if defined(SUGGEST_NO_ADDRESS_SPACE_CAP)
  GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a child of its own, with no other thread
  EXPECT_EXIT(
      {
        BulkIndexerOptions o;
        o.workers = 4;
        o.maxBytes = 1024;  // small batch buffers: only the thread stacks need room
        o.output = [](std::string_view) {};
        testing::leaveNoRoomForAThreadStack();
        std::string outcome;
        {
          BulkIndexer indexer(nullptr, o);
          outcome = indexer.started().ok() ? "started" : indexer.started().error().text();
        }  // and stopped again without harm
        std::fprintf(stderr, "outcome: %s\n", outcome.c_str());
        std::_Exit(outcome == "started" ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "outcome: starting (the bulk indexer|the body segment refiller): ");
}

// Indexers come and go: idle, just flushed, or right after a hand-off.
TEST(BulkIndexerLifetimeTest, StopsPromptlyInEveryState) {
  const auto start = Clock::now();
  for (int round = 0; round < 30; ++round) {
    BulkIndexerOptions o;
    o.workers = 1 + round % 5;
    o.flushInterval = milliseconds(1 + round % 3);
    o.output = [](std::string_view) {};
    BulkIndexer indexer(nullptr, o);
    if (round % 3 == 1) indexer.flush();
    if (round % 3 == 2) {
      IndexRequest broken = requestNumber(round);
      broken.document.WordRank = std::nan("");
      indexer.add(broken);
    }
  }
  EXPECT_LT(Clock::now() - start, milliseconds(10000));
}

}  // namespace
}  // namespace suggest
