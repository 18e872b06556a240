// End-to-end runs of suggest-rebuild about what reaches the index and what
// the run claims: keywords repeated with rising counts, a cluster that goes
// away while chunks are read (for good, or for a while), and bulk replies
// that confirm less than was sent.
//
// The statistics table holds 1,000,010 rows with ids 1 to 1,000,010 (101
// chunks). Rows 2m and 2m+1 share the keyword rk<m mod 20,000>, so every
// keyword comes twice within a chunk and again every 40,000 rows, in other
// chunks; its yearly count is 10 plus the row's id, so the last row of a
// keyword carries its largest count. Every row passes the quality rules.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <mysql.h>

#include "tests/main/run_harness.h"
#include "tests/main/run_suite.h"
#include "tests/support/mariadb_server.h"

namespace suggest::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr int64_t kRows = 1'000'010;
constexpr int64_t kKeywords = 20'000;

std::string keywordOfRow(int64_t n) { return "rk" + std::to_string((n / 2) % kKeywords); }
int64_t countOfRow(int64_t n) { return 10 + n; }

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The number after a phrase of the run summary, e.g. "not delivered 12"; -1 when absent.
int64_t summaryNumber(const std::string& err, const std::string& phrase) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex(phrase + " ([0-9]+)"))) return -1;
  return std::stoll(m[1]);
}

// A connection of the test's own that holds the statistics table locked, so
// that the run's chunk queries wait while the test does something to the
// cluster.
class TableLock {
 public:
  explicit TableLock(const MysqlDataSource& source) : conn_(mysql_init(nullptr)) {
    connected_ = mysql_real_connect(conn_, source.host.c_str(), source.user.c_str(), source.password.c_str(),
                                    source.database.c_str(), static_cast<unsigned>(source.port), nullptr, 0) != nullptr;
  }
  ~TableLock() { mysql_close(conn_); }
  bool lock() { return connected_ && mysql_query(conn_, "LOCK TABLES app_search_keyword_year_week_p_day WRITE") == 0; }
  bool unlock() { return mysql_query(conn_, "UNLOCK TABLES") == 0; }
  std::string error() { return mysql_error(conn_); }

 private:
  MYSQL* conn_;
  bool connected_ = false;
};

class RunDeliveryTest : public RunSuite {
 protected:
  static void SetUpTestSuite() {
    if (!openSuite("e2e-delivery")) return;
    std::string rows;
    rows.reserve(40 * kRows);
    for (int64_t n = 1; n <= kRows; ++n) {
      const std::string count = std::to_string(countOfRow(n));
      rows += std::to_string(n) + "\t" + keywordOfRow(n) + "\t" + count + "\t" + count + "\t" + count +
              "\t0\t0\t0\t2026-12-20\n";
      largest_[keywordOfRow(n)] = countOfRow(n);
    }
    loadTables(rows);
  }

  void SetUp() override {
    RunSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startStandin("");
  }

  Environment environment() const { return runEnvironment(*standin_); }

  // A run that reads the table through a slow view: a chunk takes a fraction
  // of a second, so that a case can act while chunks are still to be read.
  Environment slowReadsEnvironment() const {
    Status made = makeSlowStatisticsView("e2eDeliverySlowReads", "0.02");
    EXPECT_TRUE(made) << made.error().text();
    Environment env = environment();
    env["SUGGEST_WAREHOUSE_DATABASE"] = "e2eDeliverySlowReads";
    return env;
  }

  // Every keyword has its document, and each document its keyword's largest count.
  void expectLargestCountsStored() {
    auto docs = standin_->documents();
    ASSERT_TRUE(docs) << docs.error().text();
    std::map<std::string, std::string> byId;
    for (auto& doc : *docs) byId[doc.id] = std::move(doc.source);
    EXPECT_EQ(byId.size(), largest_.size());
    size_t missing = 0, smaller = 0;
    std::string firstSmaller;
    for (const auto& [keyword, count] : largest_) {
      auto it = byId.find(md5Hex(keyword));
      if (it == byId.end()) {
        ++missing;
      } else if (it->second.find("\"yearCount\":" + std::to_string(count) + ",") == std::string::npos) {
        if (smaller++ == 0) firstSmaller = keyword + " wants " + std::to_string(count) + ": " + it->second;
      }
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(smaller, 0u) << "keywords stored with less than their largest count, first " << firstSmaller;
  }

  static inline std::map<std::string, int64_t> largest_;
};

TEST_F(RunDeliveryTest, EveryKeywordEndsWithItsLargestCount) {
  // Slow commits let requests of one keyword meet in the batches.
  ASSERT_TRUE(standin_->control("/_standin/delay?ms=20&requests=1000000"));
  RunOutcome run = runProgram(environment(), seconds(240));
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << tail(run.err);
  EXPECT_EQ(countLines(run.out, " done."), 101u);
  EXPECT_EQ(summaryNumber(run.err, "not delivered"), 0) << tail(run.err);
  expectLargestCountsStored();
}

// The cluster leaves for good while chunks are still to be read (the test
// reads through a slow view and holds the table so that they are): the run
// gives up after the wait, ends the chunk tasks, and says what it did not
// deliver.
TEST_F(RunDeliveryTest, AClusterLostMidReadEndsTheRunAfterTheWait) {
  constexpr int kWait = 3;
  auto env = slowReadsEnvironment();
  ASSERT_FALSE(HasFatalFailure());
  env["SUGGEST_CLUSTER_WAIT_SECONDS"] = std::to_string(kWait);
  env["SUGGEST_WAREHOUSE_MAX_CONNECTIONS"] = "4";
  TableLock table(db_->dataSource());
  const auto started = Clock::now();
  std::optional<double> downAt;
  bool locked = false, released = false;
  RunOutcome run = runProgram(env, seconds(120), [&](const std::string& out) {
    if (!downAt && countLines(out, " done.") >= 1) {
      locked = table.lock();
      standin_->signal(SIGUSR1);
      downAt = since(started);
    }
    // Past the wait the run has given the cluster up; the chunks still to be
    // read may go on and find it so.
    if (downAt && locked && !released && since(started) > *downAt + kWait + 2) released = table.unlock();
  });
  standin_->signal(SIGUSR2);
  ASSERT_TRUE(downAt) << "the run ended before its first chunk was done";
  ASSERT_TRUE(locked) << table.error();
  ASSERT_FALSE(run.timedOut) << "the run did not give the cluster up";
  EXPECT_EQ(run.exitCode, 1) << tail(run.err);
  EXPECT_LT(run.seconds - *downAt, kWait + 2 + 8.0) << tail(run.err);
  EXPECT_NE(run.out.find("Cost "), std::string::npos);
  EXPECT_NE(run.err.find("giving the cluster up"), std::string::npos) << tail(run.err);
  EXPECT_GT(summaryNumber(run.err, "chunks failed"), 0) << tail(run.err);
  EXPECT_GT(summaryNumber(run.err, "not delivered"), 0) << tail(run.err);
}

// The cluster leaves while chunks are read and comes back within the wait:
// nothing is lost.
TEST_F(RunDeliveryTest, AClusterBackWithinTheWaitLosesNothing) {
  auto env = slowReadsEnvironment();
  ASSERT_FALSE(HasFatalFailure());
  env["SUGGEST_CLUSTER_WAIT_SECONDS"] = "60";
  env["SUGGEST_WAREHOUSE_MAX_CONNECTIONS"] = "4";
  TableLock table(db_->dataSource());
  bool downed = false, locked = false, released = false;
  RunOutcome run = runProgram(env, seconds(180), [&](const std::string& out) {
    if (!downed && countLines(out, " done.") >= 1) {
      locked = table.lock();
      downed = true;
      EXPECT_TRUE(standin_->control("/_standin/down?seconds=3"));
    }
    // Reading goes on once the node listens again.
    if (downed && locked && !released && standin_->control("/_standin/stats")) released = table.unlock();
  });
  ASSERT_TRUE(downed);
  ASSERT_TRUE(locked) << table.error();
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << tail(run.err);
  EXPECT_EQ(summaryNumber(run.err, "chunks failed"), 0) << tail(run.err);
  expectLargestCountsStored();
}

// A proxy answering 200 with "{}" or {"acknowledged":true}, or a reply cut
// short: what no item confirms does not count as delivered.
TEST_F(RunDeliveryTest, RepliesThatConfirmTooLittleFailTheRun) {
  struct Case {
    const char* shape;
    bool someConfirmed;
  };
  const Case cases[] = {{"empty", false}, {"acknowledged", false}, {"cut&items=3&errors=false", true},
                        {"cut&items=3&errors=true", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    auto fresh = Standin::start("");
    ASSERT_TRUE(fresh) << fresh.error().text();
    standin_ = std::move(*fresh);
    ASSERT_TRUE(standin_->control(std::string("/_standin/reply-shape?requests=1000000&shape=") + c.shape));
    RunOutcome run = runProgram(environment(), seconds(240));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << tail(run.err);
    EXPECT_GT(countLines(run.err, "documents unconfirmed"), 0u) << tail(run.err);
    const int64_t delivered = summaryNumber(run.err, "delivered");
    const int64_t unconfirmed = summaryNumber(run.err, "unconfirmed");
    EXPECT_GT(unconfirmed, 0) << tail(run.err);
    if (c.someConfirmed) {
      EXPECT_GT(delivered, 0) << tail(run.err);
    } else {
      EXPECT_EQ(delivered, 0) << tail(run.err);
    }
  }
}

TEST_F(RunDeliveryTest, AClusterWaitThatIsNotAWholeNumberOfSecondsStopsTheRun) {
  const std::vector<std::map<std::string, std::string>> settings = {
      {{"SUGGEST_CLUSTER_WAIT_SECONDS", "0"}},
      {{"SUGGEST_CLUSTER_WAIT_SECONDS", "abc"}},
      {{"SUGGEST_CLUSTER_WAIT_SECONDS", "10s"}},
      {{"SUGGEST_CLUSTER_WAIT_SECONDS", "10"}, {"SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS", "10"}},
  };
  for (const auto& given : settings) {
    auto env = environment();
    for (const auto& [name, value] : given) env[name] = value;
    SCOPED_TRACE(given.begin()->second);
    RunOutcome run = runProgram(env, seconds(30));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find("SUGGEST_CLUSTER_WAIT_SECONDS"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace suggest::testing
