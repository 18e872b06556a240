#include "pipeline/chunk_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pipeline/dictionaries.h"
#include "pipeline/doc_id.h"
#include "pipeline/early_chunk_reads.h"
#include "pipeline/word_json.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/no_thread_room.h"
#include "text/keyword.h"

namespace suggest {
namespace {

using testing::MariaDbServer;
using namespace std::chrono_literals;

// Keeps every text as it is: these tests are about the chunk worker, not
// the Chinese conversion.
class UnchangedText : public Converter {
 public:
  Result<std::string> convert(std::string_view text) const override { return std::string(text); }
};

class RecordingSink : public RequestSink {
 public:
  void add(IndexRequest request) override {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(std::move(request));
  }
  std::vector<IndexRequest> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  std::vector<IndexRequest> requests_;
};

const char* const kTable = "app_search_keyword_year_week_p_day";

// The statistics table under the given name, empty.
std::string createTable(const std::string& name = kTable) {
  return "drop table if exists " + name + ";create table " + name +
         " (id bigint primary key, keyword varchar(255) null,"
         " year_pv bigint null, year_product_click_count bigint null,"
         " year_add_cart_count bigint null, week_pv bigint null,"
         " week_product_click_count bigint null, week_add_cart_count bigint null,"
         " p_day varchar(16) null) character set utf8mb4;";
}
const std::string kCreateTable = createTable();

// Rows at ids i*10,000 + j for chunks i < chunks and j < perChunk, each with
// a keyword of its own that passes the filter rules.
std::string sparseRows(int chunks, int perChunk, const std::string& table = kTable) {
  return "insert into " + table + " "
         "select c.seq * 10000 + r.seq, concat('kw', c.seq * 10000 + r.seq), 1000, 500, 10, 10, 5, 1, "
         "'2024-06-01' from seq_0_to_" + std::to_string(chunks - 1) + " c, seq_0_to_" +
         std::to_string(perChunk - 1) + " r";
}

// What chunk i reads from sparseRows: its own rows and the later ones, up to 10,000.
int64_t sparseChunkRows(int chunks, int perChunk, int64_t i) {
  return std::min<int64_t>(10000, int64_t(perChunk) * (chunks - i));
}

// A pool that runs a step once, right after the first query that failed and
// before its caller sees the failure.
class AfterFirstFailure : public MysqlPool {
 public:
  AfterFirstFailure(MysqlPool& pool, std::function<void()> step) : pool_(pool), step_(std::move(step)) {}
  using MysqlPool::query;
  Result<QueryRows> query(std::string_view sql, const ResultRoom& room) override {
    Result<QueryRows> rows = pool_.query(sql, room);
    if (!rows && step_) std::exchange(step_, nullptr)();
    return rows;
  }
  int openConnections() const override { return pool_.openConnections(); }
  int effectiveCap() const override { return pool_.effectiveCap(); }
  void close() override { pool_.close(); }

 private:
  MysqlPool& pool_;
  std::function<void()> step_;
};

class ChunkWorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installT2s(std::make_unique<UnchangedText>()); }

  void SetUp() override {
    referenceDictionaries() = ReferenceDictionaries();
    server_ = MariaDbServer::shared();
    ASSERT_NE(server_, nullptr);
  }

  static std::unique_ptr<MysqlPool> openPool(const MariaDbServer& server, int cap) {
    Result<std::unique_ptr<MysqlPool>> pool = openMysqlPool(server.dataSource(), cap);
    EXPECT_TRUE(pool.ok()) << pool.error().text();
    return pool ? std::move(pool.value()) : nullptr;
  }

  static void sql(MariaDbServer& server, const std::string& text) {
    Result<std::string> r = server.run(text);
    ASSERT_TRUE(r.ok()) << r.error().text();
  }

  MariaDbServer* server_ = nullptr;  // the binary's shared server
  RecordingSink sink_;
  WordMap wordMap_;
  PipelineCounters counters_;
};

TEST_F(ChunkWorkerTest, SendsEachKeywordOnlyWithAStrictlyLargerCount) {
  sql(*server_, kCreateTable);
  sql(*server_,
      "insert into app_search_keyword_year_week_p_day values"
      " (1, 'GUCCI  包包', 500, 300, 0, 0, 0, 0, 'v1'),"
      " (2, 'gucci 包包', 500, 300, 0, 0, 0, 0, 'v2'),"       // equal: skipped
      " (3, ' Gucci 包包 ', 800, 300, 0, 0, 0, 0, 'v3'),"     // larger: sent again
      " (4, 'gucci 包包', 500, 300, 0, 0, 0, 0, 'v4'),"       // smaller: skipped
      " (5, null, 900, 300, 0, 0, 0, 0, 'v5'),"
      " (6, '', 900, 300, 0, 0, 0, 0, 'v6'),"
      " (7, ' \t ', 900, 300, 0, 0, 0, 0, 'v7'),"             // cleans to nothing
      " (8, 'dropped first', 1000, 0, 0, 0, 0, 0, 'v8'),"     // no clicks: filtered
      " (9, 'dropped first', 600, 300, 0, 0, 0, 0, 'v9'),"    // judged afresh: sent
      " (10, 'null year', null, 300, 0, 0, 0, 0, 'v10'),"     // 0 >= 0 held: skipped
      " (11, 'big year', 3000000000, 300, 0, 0, 0, 0, 'v11')," // negative as 32 bits: skipped
      " (12, 'no version', 700, 300, 0, 0, 0, 0, null),"      // read error, still sent
      " (13, 'bad word', 700, 300, 0, 0, 0, 0, 'v13')");      // sensitive: filtered
  referenceDictionaries().sensitiveMap.insert("bad word");
  wordMap_.recordIfLarger(keywordDigest("null year"), 0);
  wordMap_.recordIfLarger(keywordDigest("big year"), 5);
  auto pool = openPool(*server_, 2);
  ASSERT_TRUE(pool);

  ::testing::internal::CaptureStdout();
  ChunkOutcome outcome = queryIndex(0, *pool, sink_, wordMap_, counters_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "0 doing.\n0 done.\n");

  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.rowsRead, 13);
  std::vector<IndexRequest> sent = sink_.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(outcome.handedOff, 4);
  const std::string gucci = "gucci \xE5\x8C\x85\xE5\x8C\x85";
  struct Expect {
    std::string keyword, version;
    int32_t yearCount;
  };
  const Expect expected[] = {
      {gucci, "v1", 500}, {gucci, "v3", 800}, {"dropped first", "v9", 600}, {"no version", "", 700}};
  for (size_t i = 0; i < sent.size(); ++i) {
    const IndexRequest& r = sent[i];
    EXPECT_EQ(r.id, documentId(expected[i].keyword));
    EXPECT_EQ(r.document.Keyword, expected[i].keyword);
    EXPECT_EQ(r.document.KeywordVersion, expected[i].version);
    EXPECT_EQ(r.document.YearCount, expected[i].yearCount);
    EXPECT_EQ(r.document.YearClickCount, 300);
    EXPECT_FALSE(r.document.KeywordPinYin.empty());  // enriched before the hand-off
  }
  int32_t held = 0;
  ASSERT_TRUE(wordMap_.lookup(keywordDigest(gucci), held));
  EXPECT_EQ(held, 800);
  EXPECT_FALSE(wordMap_.holdsAtLeast(keywordDigest("bad word"), INT32_MIN));

  EXPECT_EQ(counters_.rowsRead, 13);
  EXPECT_EQ(counters_.rowReadErrors, 1);
  EXPECT_EQ(counters_.skippedNoKeyword, 2);
  EXPECT_EQ(counters_.skippedEmptyCleaned, 1);
  EXPECT_EQ(counters_.skippedNotLarger, 4);
  EXPECT_EQ(counters_.filtered[size_t(FilterRule::kNoSearchOrClick)], 1);
  EXPECT_EQ(counters_.filtered[size_t(FilterRule::kSensitive)], 1);
  EXPECT_EQ(counters_.handedOff, 4);
  EXPECT_EQ(counters_.chunksFailed, 0);
}

// One row with a value of its own in every column: each lands in its member
// of the document, and the document is whole. The expected ratios and rank
// were computed apart from this code, by the operations of the enrichment
// and the rank formula in their order.
TEST_F(ChunkWorkerTest, ReadsEveryColumnIntoItsMember) {
  sql(*server_, kCreateTable);
  sql(*server_,
      "insert into app_search_keyword_year_week_p_day values"
      " (42, 'Lumo  Bag', 9001, 3002, 1003, 404, 105, 26, '2026-12-20')");
  auto pool = openPool(*server_, 1);
  ASSERT_TRUE(pool);
  ::testing::internal::CaptureStdout();
  ChunkOutcome outcome = queryIndex(0, *pool, sink_, wordMap_, counters_);
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(outcome.failed);
  std::vector<IndexRequest> sent = sink_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, "c499b7e9f3590441583d2ee375e1d1b8");  // MD5 of "lumo bag"
  std::string document;
  ASSERT_TRUE(appendWordJson(sent[0].document, document));
  EXPECT_EQ(document,
            R"({"keyword":"lumo bag","keywordPinYin":"lumo bag","yearClickCount":3002,"yearCartCount":1003,)"
            R"("yearCount":9001,"weekClickCount":105,"weekCartCount":26,"weekCount":404,)"
            R"("yearClickRatio":0.3335184979446728,"yearCartRatio":0.33429618931229865,)"
            R"("weekClickRatio":0.5198019801980198,"weekCartRatio":0.19306930693069307,"isBrand":false,)"
            R"("isCategory":false,"isManual":false,"isSensitive":false,"manualValue":0,)"
            R"("wordRank":31546.7738276154,"keywordVersion":"2026-12-20"})");
}

// Tasks that read the same rows at the same time send each keyword once.
TEST_F(ChunkWorkerTest, OverlappingTasksSendAKeywordOnce) {
  sql(*server_, kCreateTable);
  sql(*server_,
      "insert into app_search_keyword_year_week_p_day select seq, concat('same ', seq % 97), "
      "1000, 500, 0, 0, 0, 0, 'v' from seq_1_to_5000");
  auto pool = openPool(*server_, 8);
  ASSERT_TRUE(pool);
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.emplace_back([&] { queryIndex(0, *pool, sink_, wordMap_, counters_); });
  }
  for (auto& t : tasks) t.join();
  ::testing::internal::GetCapturedStdout();
  std::vector<IndexRequest> sent = sink_.requests();
  std::set<std::string> ids;
  for (const IndexRequest& r : sent) ids.insert(r.id);
  EXPECT_EQ(sent.size(), 97u);
  EXPECT_EQ(ids.size(), 97u);
  EXPECT_EQ(counters_.rowsRead, 8 * 5000);
}

// A failed read is tried again after each pause; a table that appears in the
// meantime is read whole.
TEST_F(ChunkWorkerTest, RetriesAFailedChunkAndReportsIt) {
  sql(*server_, "drop table if exists app_search_keyword_year_week_p_day; drop table if exists statistics_staging");
  auto pool = openPool(*server_, 2);
  ASSERT_TRUE(pool);
  ChunkRetry quick;
  quick.pauses = {1ms, 2ms, 4ms};

  ::testing::internal::CaptureStdout();
  ChunkOutcome failed = queryIndex(20000, *pool, sink_, wordMap_, counters_, quick);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "20000 doing.\n20000 done.\n");
  EXPECT_TRUE(failed.failed);
  EXPECT_EQ(failed.attempts, 4);
  EXPECT_EQ(counters_.chunksFailed, 1);
  EXPECT_EQ(counters_.firstFailedChunkIds(), std::vector<int64_t>{20000});

  // The table is filled under another name and renamed in one step right
  // after the first failed read: the second attempt finds it whole.
  sql(*server_, createTable("statistics_staging"));
  sql(*server_, sparseRows(3, 5, "statistics_staging"));
  AfterFirstFailure pool2(*pool, [&] { sql(*server_, "rename table statistics_staging to " + std::string(kTable)); });
  ::testing::internal::CaptureStdout();
  ChunkOutcome retried = queryIndex(10000, pool2, sink_, wordMap_, counters_, quick);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(retried.failed);
  EXPECT_EQ(retried.attempts, 2);
  EXPECT_EQ(retried.rowsRead, 10);
  EXPECT_EQ(counters_.chunksFailed, 1);
}

// A chunk read early is the chunk's first attempt: its rows are used as
// they were read, and its failure is logged and retried like any other.
TEST_F(ChunkWorkerTest, AnEarlyReadIsTheChunksFirstAttempt) {
  sql(*server_, kCreateTable);
  sql(*server_, sparseRows(3, 5));
  auto pool = openPool(*server_, 2);
  ASSERT_TRUE(pool);
  ChunkRetry quick;
  quick.pauses = {1ms, 2ms, 4ms};

  Result<QueryRows> early = queryChunkRows(*pool, 10000);
  ASSERT_TRUE(early.ok()) << early.error().text();
  sql(*server_, "delete from " + std::string(kTable) + " where id >= 20000");
  ::testing::internal::CaptureStdout();
  ChunkOutcome used = queryIndex(10000, *pool, sink_, wordMap_, counters_, quick, std::move(early));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "10000 doing.\n10000 done.\n");
  EXPECT_EQ(used.attempts, 1);
  EXPECT_EQ(used.rowsRead, 10);  // as read, before the delete

  ::testing::internal::CaptureStdout();
  ChunkOutcome retried = queryIndex(0, *pool, sink_, wordMap_, counters_, quick,
                                    Result<QueryRows>(Error("early read failed")));
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(retried.failed);
  EXPECT_EQ(retried.attempts, 2);
  EXPECT_EQ(retried.rowsRead, 10);
  EXPECT_EQ(counters_.chunksFailed, 0);
}

// Waits until the early reads have begun at least n chunks: a task asking
// before that reads its chunk itself.
bool waitForBegun(const EarlyChunkReads& reads, int64_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (reads.begun() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Early reads go from chunk 0 up, and stop after the first chunk without
// rows, at the byte budget, and once a task asks for a chunk never begun.
// Rows given back, before or after the stop, are freed by the time the
// reads are gone.
TEST_F(ChunkWorkerTest, EarlyReadsStopAtTheTableEndTheBudgetAndTheTasks) {
  sql(*server_, kCreateTable);
  sql(*server_, sparseRows(3, 5));
  auto pool = openPool(*server_, 4);
  ASSERT_TRUE(pool);
  {
    // What is kept is told at each change: the batches give way to it.
    std::atomic<size_t> told{SIZE_MAX};
    EarlyChunkReads reads(*pool, 3, size_t{1} << 30, [&told](size_t kept) { told = kept; });
    ASSERT_TRUE(waitForBegun(reads, 4));
    const int64_t expected[] = {15, 10, 5, 0};
    for (int64_t i = 0; i < 4; ++i) {
      std::optional<Result<QueryRows>> rows = reads.take(i);
      ASSERT_TRUE(rows && rows->ok()) << "chunk " << i;
      EXPECT_EQ(static_cast<int64_t>((*rows)->rowCount()), expected[i]) << "chunk " << i;
      // A read that ends meanwhile changes both: they agree again at once.
      for (int tries = 0; told.load() != reads.bytesKept() && tries < 100; ++tries) std::this_thread::sleep_for(1ms);
      EXPECT_EQ(told.load(), reads.bytesKept()) << "chunk " << i;
      if (i == 2) reads.stop();
      reads.giveBack(std::move(**rows));
    }
    EXPECT_EQ(reads.take(0), std::nullopt);  // handed out once
    // Chunk 3 has no rows: at most the two other threads' reads began after it.
    EXPECT_LE(reads.begun(), 6);
  }
  {
    EarlyChunkReads reads(*pool, 1, 1);
    ASSERT_TRUE(waitForBegun(reads, 1));
    ASSERT_TRUE(reads.take(0));
    EXPECT_EQ(reads.take(1), std::nullopt);
    EXPECT_EQ(reads.begun(), 1);
  }
  {
    EarlyChunkReads reads(*pool, 1, size_t{1} << 30);
    reads.stop();
    const int64_t begun = reads.begun();
    EXPECT_EQ(reads.take(begun), std::nullopt);
    EXPECT_EQ(reads.begun(), begun);
  }
}

// A pool that adds up the bytes of the results it hands out.
class ByteCountingPool : public MysqlPool {
 public:
  explicit ByteCountingPool(MysqlPool& pool) : pool_(pool) {}
  using MysqlPool::query;
  Result<QueryRows> query(std::string_view sql, const ResultRoom& room) override {
    Result<QueryRows> rows = pool_.query(sql, room);
    if (rows) {
      std::lock_guard<std::mutex> lock(mu_);
      bytes_ += rows->bytesHeld();
      largest_ = std::max(largest_, rows->bytesHeld());
      ++results_;
    }
    return rows;
  }
  int openConnections() const override { return pool_.openConnections(); }
  int effectiveCap() const override { return pool_.effectiveCap(); }
  void close() override { pool_.close(); }

  size_t bytes() {
    std::lock_guard<std::mutex> lock(mu_);
    return bytes_;
  }
  size_t largest() {
    std::lock_guard<std::mutex> lock(mu_);
    return largest_;
  }
  int results() {
    std::lock_guard<std::mutex> lock(mu_);
    return results_;
  }

 private:
  MysqlPool& pool_;
  std::mutex mu_;
  size_t bytes_ = 0, largest_ = 0;
  int results_ = 0;
};

// The reads in flight count against the budget: on six threads, with nothing
// taken, the rows read early pass the budget by one chunk at most, even when
// a single chunk is larger than the whole budget.
TEST_F(ChunkWorkerTest, EarlyReadsKeepToTheirBudgetWithReadsInFlight) {
  sql(*server_, kCreateTable);
  // 10,000 rows of one width in every chunk of ids: chunks of one size.
  sql(*server_, "insert into " + std::string(kTable) +
                    " select seq, concat('kw', lpad(seq, 6, '0'), repeat('x', 200)), 1000, 500, 10, 10, 5, 1,"
                    " '2024-06-01' from seq_0_to_79999");
  auto pool = openPool(*server_, 8);
  ASSERT_TRUE(pool);
  // Read twice: from the second read on, a chunk gets the room of the
  // largest read before it, and holds as much as every later one.
  ASSERT_TRUE(queryChunkRows(*pool, 0).ok());
  Result<QueryRows> one = queryChunkRows(*pool, 0);
  ASSERT_TRUE(one.ok()) << one.error().text();
  const size_t chunk = one->bytesHeld();
  struct Case {
    const char* what;
    size_t budget;
    int64_t begun;  // reads the budget lets begin
  } cases[] = {
      {"a budget smaller than one chunk", 1, 1},
      {"a budget of two and a half chunks", chunk * 5 / 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteCountingPool counting(*pool);
    {
      EarlyChunkReads reads(counting, 6, c.budget);
      ASSERT_TRUE(waitForBegun(reads, c.begun));
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (counting.results() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }  // waits for the reads still in flight
    EXPECT_EQ(counting.largest(), chunk);
    EXPECT_LE(counting.bytes(), c.budget + chunk) << counting.results() << " chunks of " << chunk << " bytes";
  }
}

// A server that takes 10 connections, a pool capped at 32 and 150 chunks on
// 32 threads: every chunk is read whole.
TEST_F(ChunkWorkerTest, FullServerLosesNoChunk) {
  constexpr int kChunks = 150, kPerChunk = 40;
  sql(*server_, kCreateTable);
  sql(*server_, sparseRows(kChunks, kPerChunk));
  testing::GlobalSetting full(*server_, "max_connections", "10");
  ASSERT_TRUE(full.status().ok()) << full.status().error().text();
  auto pool = openPool(*server_, 32);
  ASSERT_TRUE(pool);

  std::mutex mu;
  std::vector<ChunkOutcome> outcomes;
  ::testing::internal::CaptureStdout();
  runChunkTasks(kChunks - 1, 32, [&](int64_t idFlag) {
    ChunkOutcome o = queryIndex(idFlag, *pool, sink_, wordMap_, counters_);
    std::lock_guard<std::mutex> lock(mu);
    outcomes.push_back(o);
  });
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(outcomes.size(), size_t(kChunks));
  for (const ChunkOutcome& o : outcomes) {
    EXPECT_FALSE(o.failed) << o.idFlag;
    EXPECT_EQ(o.rowsRead, sparseChunkRows(kChunks, kPerChunk, o.idFlag / 10000)) << o.idFlag;
    EXPECT_NE(out.find(std::to_string(o.idFlag) + " doing.\n"), std::string::npos);
    EXPECT_NE(out.find(std::to_string(o.idFlag) + " done.\n"), std::string::npos);
  }
  EXPECT_EQ(counters_.chunksFailed, 0);
  EXPECT_EQ(sink_.requests().size(), size_t(kChunks * kPerChunk));
  EXPECT_LE(pool->effectiveCap(), 10);
}

// The server restarts while chunks are read: every chunk is read whole or
// reported as failed, none comes back shorter.
TEST_F(ChunkWorkerTest, ServerRestartLosesNoChunkSilently) {
  constexpr int kChunks = 150, kPerChunk = 60;
  sql(*server_, kCreateTable);
  sql(*server_, sparseRows(kChunks, kPerChunk));
  auto pool = openPool(*server_, 4);
  ASSERT_TRUE(pool);

  std::mutex mu;
  std::vector<ChunkOutcome> outcomes;
  std::thread restart;
  Status restarted;
  ::testing::internal::CaptureStdout();
  runChunkTasks(kChunks - 1, 4, [&](int64_t idFlag) {
    if (idFlag == 10 * 10000) restart = std::thread([&] { restarted = server_->restart(); });
    ChunkOutcome o = queryIndex(idFlag, *pool, sink_, wordMap_, counters_);
    std::lock_guard<std::mutex> lock(mu);
    outcomes.push_back(o);
  });
  ::testing::internal::GetCapturedStdout();
  restart.join();
  ASSERT_TRUE(restarted.ok()) << restarted.error().text();

  ASSERT_EQ(outcomes.size(), size_t(kChunks));
  int failed = 0, retried = 0;
  std::vector<int64_t> reported = counters_.firstFailedChunkIds();
  for (const ChunkOutcome& o : outcomes) {
    if (o.attempts > 1) ++retried;
    if (o.failed) {
      ++failed;
      EXPECT_EQ(o.rowsRead, 0);
      continue;
    }
    EXPECT_EQ(o.rowsRead, sparseChunkRows(kChunks, kPerChunk, o.idFlag / 10000)) << o.idFlag;
  }
  EXPECT_EQ(counters_.chunksFailed, failed);
  EXPECT_EQ(reported.size(), std::min<size_t>(failed, 20));
  EXPECT_GT(retried, 0) << "the restart met no chunk";
  std::printf("restart: %d chunks retried, %d failed\n", retried, failed);
}

// Without a thread to start, the chunk tasks and the early reads report it
// and do nothing of their work: no task runs in the caller's place, no read
// begins on the threads there are.
// (Not under a sanitizer, whose shadow memory needs an unlimited address
// space: a skipped case would mark the whole binary skipped.)
#if !defined(SUGGEST_NO_ADDRESS_SPACE_CAP)
TEST(ChunkThreadsTest, AThreadThatCannotStartIsAnErrorAndNoWorkIsDone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a child of its own, with no other thread
  EXPECT_EXIT(
      {
        // The pool connects at its first query, which never comes.
        MysqlDataSource source;
        source.host = "127.0.0.1";
        source.user = source.database = "unused";
        auto pool = openMysqlPool(source, 4);
        if (!pool) std::_Exit(3);
        testing::leaveNoRoomForAThreadStack();
        std::atomic<int> ran{0};
        Status tasks = runChunkTasks(9, 4, [&](int64_t) { ran.fetch_add(1); });
        std::string early;
        int64_t begun = -1;
        {
          EarlyChunkReads reads(**pool, 3, size_t{1} << 30);
          early = reads.started().ok() ? "started" : reads.started().error().text();
          begun = reads.begun();
        }
        std::fprintf(stderr, "tasks: %s, %d ran\nearly reads: %s, %lld begun\n",
                     tasks.ok() ? "started" : tasks.error().text().c_str(), ran.load(), early.c_str(),
                     static_cast<long long>(begun));
        std::_Exit(tasks.ok() || ran.load() != 0 || early == "started" || begun != 0 ? 1 : 0);
      },
      ::testing::ExitedWithCode(0),
      "tasks: starting chunk thread 0: .*, 0 ran\nearly reads: starting early chunk read thread 0: .*, 0 begun");
}
#endif

}  // namespace
}  // namespace suggest
