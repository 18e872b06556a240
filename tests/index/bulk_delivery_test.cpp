// What the bulk indexer counts as delivered: only requests whose own item
// came back with a 2xx status; and which requests it drops as superseded by
// a larger count of their keyword.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "index/bulk_indexer.h"
#include "index/es_client.h"
#include "index/segment_pool.h"
#include "pipeline/doc_id.h"
#include "pipeline/word_map.h"
#include "tests/index/standin_client_fixture.h"
#include "tests/support/standin_process.h"

namespace suggest {
namespace {

using std::chrono::milliseconds;

IndexRequest requestFor(const std::string& keyword, int32_t yearCount) {
  IndexRequest r;
  r.id = documentId(keyword);
  r.document.Keyword = keyword;
  r.document.YearCount = yearCount;
  r.document.KeywordVersion = "20240101";
  return r;
}

class BulkDeliveryTest : public StandinClientTest {
 protected:
  BulkIndexerOptions options() {
    BulkIndexerOptions o;
    o.workers = 3;
    o.flushInterval = milliseconds(3600 * 1000);
    o.backoff = CommitBackoff(milliseconds(10), milliseconds(300));
    o.output = output_.sink();
    o.log = log_.sink();
    return o;
  }

  // The source of the stored document with the keyword's id, or "".
  std::string stored(const std::string& keyword) {
    auto doc = standin_->control("GET", "/search_suggest_index/search_suggest_type/" + documentId(keyword));
    return doc.ok() ? *doc : std::string();
  }

};

// A proxy or a cut connection can answer 200 with less than one item per
// action: what has no item of its own is not known to be stored.
TEST_F(BulkDeliveryTest, RepliesThatConfirmTooLittleLeaveTheRestUnconfirmed) {
  struct Case {
    const char* control;
    int64_t confirmed;  // of 6 requests
  };
  const Case cases[] = {
      {"/_standin/reply-shape?shape=empty", 0},
      {"/_standin/reply-shape?shape=acknowledged", 0},
      {"/_standin/reply-shape?shape=cut&items=2&errors=false", 2},
      {"/_standin/reply-shape?shape=cut&items=2&errors=true", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(standin_->control("POST", "/_standin/reset").ok());
    ASSERT_TRUE(standin_->control("POST", c.control).ok());
    Lines output, log;
    BulkIndexerOptions o = options();
    o.workers = 1;
    o.output = output.sink();
    o.log = log.sink();
    BulkIndexer indexer(client_, o);
    for (int i = 0; i < 6; ++i) indexer.add(requestFor(fmt::format("kw{}", i), 10));
    indexer.flush();
    const IndexerCounts counts = indexer.counts();
    EXPECT_EQ(counts.delivered, c.confirmed);
    EXPECT_EQ(counts.unconfirmed, 6 - c.confirmed);
    EXPECT_EQ(counts.pending, 0);  // not sent again: it may well be stored
    ASSERT_EQ(log.get().size(), 1u);
    EXPECT_EQ(log.get()[0].rfind(fmt::format("bulk commit 1: {} documents unconfirmed", 6 - c.confirmed), 0), 0u)
        << log.get()[0];
  }
}

TEST_F(BulkDeliveryTest, AnItemWithoutAnErrorObjectIsReportedWithItsStatus) {
  ASSERT_TRUE(standin_->control("POST", "/_standin/reply-shape?shape=bare&status=404").ok());
  BulkIndexer indexer(client_, options());
  indexer.add(requestFor("lonely", 10));
  indexer.flush();
  EXPECT_EQ(indexer.counts().rejected, 1);
  EXPECT_EQ(indexer.counts().delivered, 0);
  ASSERT_EQ(log_.get().size(), 1u);
  EXPECT_EQ(log_.get()[0], "bulk commit 1: 1 documents rejected by the server, first: status 404 without an error [type=]");
}

// A worker decodes every reply into the storage of the one before: a commit
// must see nothing of an earlier reply, neither its items beyond its own nor
// the error texts of its refused items.
TEST_F(BulkDeliveryTest, ACommitSeesNothingOfTheReplyBeforeIt) {
  struct Step {
    const char* control;
    int requests;
    const char* logLine;  // the commit's one log line
  };
  const Step steps[] = {
      {"/_standin/item-status?status=400&requests=1&items=2", 6,
       "bulk commit 1: 2 documents rejected by the server, first: failed to parse"},
      {"/_standin/reply-shape?shape=bare&status=404", 1,
       "bulk commit 2: 1 documents rejected by the server, first: status 404 without an error [type=]"},
      {"/_standin/reply-shape?shape=cut&items=2&errors=false", 6,
       "bulk commit 3: 4 documents unconfirmed: the reply to 6 held 2 items (errors false)"},
  };
  BulkIndexerOptions o = options();
  o.workers = 1;
  BulkIndexer indexer(client_, o);
  int next = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.control);
    ASSERT_TRUE(standin_->control("POST", step.control).ok());
    for (int i = 0; i < step.requests; ++i) indexer.add(requestFor(fmt::format("kw{}", next++), 10));
    indexer.flush();
    ASSERT_FALSE(log_.get().empty());
    EXPECT_EQ(log_.get().back().rfind(step.logLine, 0), 0u) << log_.get().back();
  }
  EXPECT_EQ(log_.get().size(), 3u);
  const IndexerCounts counts = indexer.counts();
  EXPECT_EQ(counts.delivered, 4 + 0 + 2);
  EXPECT_EQ(counts.rejected, 2 + 1);
  EXPECT_EQ(counts.unconfirmed, 4);
  EXPECT_EQ(counts.pending, 0);
}

// Requests of one keyword go to one worker in the order they were recorded;
// one whose count is below what wordMap now holds is dropped on the way in.
TEST_F(BulkDeliveryTest, ACountBelowTheRecordedOneIsSupersededWhenAppended) {
  WordMap wordMap;
  BulkIndexerOptions o = options();
  o.wordMap = &wordMap;
  BulkIndexer indexer(client_, o);
  const KeywordDigest digest = keywordDigest("rising");
  ASSERT_TRUE(wordMap.recordIfLarger(digest, 5));
  indexer.add(requestFor("rising", 5));
  ASSERT_TRUE(wordMap.recordIfLarger(digest, 9));
  indexer.add(requestFor("rising", 7));  // recorded before 9, arriving after it
  indexer.add(requestFor("rising", 9));
  indexer.flush();
  const IndexerCounts counts = indexer.counts();
  EXPECT_EQ(counts.handedIn, 3);
  EXPECT_EQ(counts.superseded, 1);
  EXPECT_EQ(counts.delivered, 2);
  EXPECT_NE(stored("rising").find("\"yearCount\":9,"), std::string::npos) << stored("rising");
}

// An item refused with a transient status is sent again only while no
// larger count of its keyword has come since; otherwise the retry would
// overwrite the larger one.
TEST_F(BulkDeliveryTest, ACountBelowTheRecordedOneIsNotSentAgainAfterAnItemFailure) {
  WordMap wordMap;
  BulkIndexerOptions o = options();
  o.workers = 1;
  o.wordMap = &wordMap;
  BulkIndexer indexer(client_, o);
  ASSERT_TRUE(wordMap.recordIfLarger(keywordDigest("older"), 5));
  ASSERT_TRUE(wordMap.recordIfLarger(keywordDigest("steady"), 5));
  indexer.add(requestFor("older", 5));
  indexer.add(requestFor("steady", 5));
  ASSERT_TRUE(wordMap.recordIfLarger(keywordDigest("older"), 8));  // its larger request is on its way
  ASSERT_TRUE(standin_->control("POST", "/_standin/item-status?status=429&requests=1").ok());
  indexer.flush();
  const IndexerCounts counts = indexer.counts();
  EXPECT_EQ(counts.superseded, 1);
  EXPECT_EQ(counts.delivered, 1);
  EXPECT_EQ(counts.pending, 0);
  EXPECT_EQ(output_.get(), std::vector<std::string>{"commit successfully, len(requests)=2\n"});
  EXPECT_EQ(stored("older"), "");
  EXPECT_NE(stored("steady").find("\"yearCount\":5,"), std::string::npos);
}

// A stage hands requests over in groups, yet the commit rule holds request
// by request and every request keeps its place.
TEST_F(BulkDeliveryTest, AStageKeepsTheCommitRuleAndTheOrder) {
  BulkIndexerOptions o = options();
  o.workers = 1;
  o.maxRequests = 20;
  BulkIndexer indexer(client_, o);
  std::unique_ptr<RequestStage> stage = indexer.openStage();
  for (int i = 0; i < 35; ++i) ASSERT_TRUE(stage->offer(requestFor(fmt::format("kw{:02}", i), 10)));
  ASSERT_TRUE(stage->flush());
  indexer.flush();
  EXPECT_EQ(output_.get(), (std::vector<std::string>{"commit successfully, len(requests)=20\n",
                                                      "commit successfully, len(requests)=15\n"}));
  auto log = standin_->control("GET", "/_standin/log");
  ASSERT_TRUE(log.ok());
  size_t at = 0;
  for (int i = 0; i < 35; ++i) {
    const size_t next = log->find(documentId(fmt::format("kw{:02}", i)), at);
    ASSERT_NE(next, std::string::npos) << "request " << i << " missing or out of order";
    at = next;
  }
  EXPECT_EQ(indexer.counts().delivered, 35);
}

// A cluster that is gone for longer than the wait is given up: senders are
// turned away, the final flush returns, and nothing unsent counts.
TEST_F(BulkDeliveryTest, TheClusterWaitEndsEveryWaitForALostCluster) {
  BulkIndexerOptions o = options();
  o.workers = 1;
  o.maxRequests = 2;
  o.backoff = CommitBackoff(milliseconds(200), milliseconds(60000));  // the back-off alone would take a minute
  o.liveNodeCheckInterval = milliseconds(200);
  o.clusterWait = milliseconds(1500);
  BulkIndexer indexer(client_, o);
  standin_->stop();
  const auto start = std::chrono::steady_clock::now();
  int taken = 0;
  for (int i = 0; i < 100 && indexer.offer(requestFor(fmt::format("kw{}", i), 10)); ++i) ++taken;
  const auto turnedAway = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(indexer.clusterGone());
  EXPECT_FALSE(indexer.accepting());
  EXPECT_GE(turnedAway, milliseconds(1500));
  EXPECT_LT(turnedAway, milliseconds(4500));
  EXPECT_LT(taken, 100);
  EXPECT_FALSE(indexer.finalFlush());
  const IndexerCounts counts = indexer.counts();
  EXPECT_EQ(counts.handedIn, taken);
  EXPECT_EQ(counts.delivered, 0);
  EXPECT_EQ(counts.pending, taken);
}

// A stage's group whose hand-over the give-up cuts short, and what the stage
// still holds then: every request handed in is counted once, and those that
// were never appended count as pending, as does what the batches hold.
TEST_F(BulkDeliveryTest, AfterTheGiveUpEveryRequestHandedInIsCountedOnce) {
  WordMap wordMap;
  BulkIndexerOptions o = options();
  o.workers = 1;
  o.maxRequests = 4;
  o.wordMap = &wordMap;
  o.backoff = CommitBackoff(milliseconds(200), milliseconds(60000));
  o.liveNodeCheckInterval = milliseconds(200);
  o.clusterWait = milliseconds(1500);
  BulkIndexer indexer(client_, o);
  for (int i = 0; i < 3; ++i) indexer.add(requestFor(fmt::format("up{}", i), 10));
  indexer.flush();
  ASSERT_EQ(indexer.counts().delivered, 3);
  ASSERT_TRUE(wordMap.recordIfLarger(keywordDigest("later"), 9));

  standin_->stop();
  int64_t offered = 3;
  {
    std::unique_ptr<RequestStage> stage = indexer.openStage();
    IndexRequest broken = requestFor("broken", 10);
    broken.document.WordRank = std::nan("");
    EXPECT_TRUE(stage->offer(broken));
    EXPECT_TRUE(stage->offer(requestFor("later", 5)));  // a larger count of it came first
    offered += 2;
    // The group that fills hands itself over, and waits, batch by batch, for
    // the lost cluster until it is given up.
    for (int i = 0; stage->offer(requestFor(fmt::format("kw{}", i), 10)); ++i) ++offered;
    ++offered;  // the one answered false is held all the same
    EXPECT_TRUE(indexer.clusterGone());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(stage->offer(requestFor(fmt::format("after{}", i), 10)));
    offered += 3;
  }  // the stage hands over what it holds, and the indexer takes none of it
  EXPECT_FALSE(indexer.finalFlush());

  const IndexerCounts c = indexer.counts();
  EXPECT_EQ(c.handedIn, offered);
  EXPECT_EQ(c.delivered, 3);
  EXPECT_EQ(c.droppedNoJson, 1);
  EXPECT_EQ(c.superseded, 1);
  EXPECT_EQ(c.handedIn, c.delivered + c.rejected + c.superseded + c.unconfirmed + c.droppedNoJson + c.pending)
      << "pending " << c.pending;
}

// A give-up also ends a wait for memory: with the limit held by a batch
// that the lost cluster never takes, senders waiting for room, a stage's
// and a direct one, are turned away, and every request handed in is
// counted once.
TEST_F(BulkDeliveryTest, TheGiveUpEndsAWaitForMemoryAndEveryRequestIsCountedOnce) {
  BulkIndexerOptions o = options();
  o.memoryBytes = 2 * SegmentPool::kSegmentBytes + 64 * 1024;  // ten requests of 50 KB, and the lists
  o.backoff = CommitBackoff(milliseconds(200), milliseconds(60000));
  o.liveNodeCheckInterval = milliseconds(200);
  o.clusterWait = milliseconds(1500);
  BulkIndexer indexer(client_, o);
  standin_->stop();
  auto large = [](const std::string& keyword) {
    IndexRequest r = requestFor(keyword, 10);
    r.document.Keyword.resize(50 * 1024, 'x');
    return r;
  };
  const auto start = std::chrono::steady_clock::now();
  int64_t direct = 0;
  std::thread sender([&] {
    for (int i = 0; indexer.offer(large(fmt::format("direct{}", i))); ++i) ++direct;
  });
  int64_t staged = 0;
  {
    std::unique_ptr<RequestStage> stage = indexer.openStage();
    for (int i = 0; stage->offer(large(fmt::format("staged{}", i))); ++i) ++staged;
    ++staged;  // the one answered false is held all the same
  }  // and what the stage still holds is handed in, never appended
  sender.join();
  EXPECT_TRUE(indexer.clusterGone());
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(6000));
  EXPECT_FALSE(indexer.finalFlush());

  const IndexerCounts c = indexer.counts();
  EXPECT_EQ(c.handedIn, direct + staged);
  EXPECT_EQ(c.delivered, 0);
  EXPECT_EQ(c.handedIn, c.delivered + c.rejected + c.superseded + c.unconfirmed + c.droppedNoJson + c.pending)
      << "pending " << c.pending;
  EXPECT_LE(indexer.memory().peak, o.memoryBytes);
}

}  // namespace
}  // namespace suggest
