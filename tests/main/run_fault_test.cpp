// End-to-end runs of suggest-rebuild against a private MariaDB and the
// Elasticsearch stand-in, under faults and bad input. Every case compares the
// documents that landed with the documents the rows must give, so that a
// loss shows, and checks that no password appears in any output.
//
// The statistics table holds 1,000,010 rows whose ids grow by 1.5 on average
// (151 chunks). Every 50th row carries a keyword kw<n> that passes every
// quality rule (10 searches, 5 clicks); the others carry zz<n> with no
// searches, which the rules drop. So a full run must deliver exactly the
// 20,000 documents kw<n>.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include <mysql.h>

#include "pipeline/mysql_pool.h"
#include "tests/main/run_harness.h"
#include "tests/main/run_suite.h"
#include "tests/support/free_port.h"
#include "tests/support/mariadb_server.h"

namespace suggest::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr int64_t kRows = 1'000'010;
constexpr int kPassEvery = 50;
constexpr const char* kVersion = "2026-12-20";
constexpr const char* kEsAuth = "elastic:st4nd1n-s3cret";
constexpr const char* kEsAuthBase64 = "ZWxhc3RpYzpzdDRuZDFuLXMzY3JldA==";  // as an Authorization header carries it
constexpr const char* kBadRowsDatabase = "e2eBadRows";
constexpr const char* kSlowReadsDatabase = "e2eSlowReads";

int64_t idOfRow(int64_t n) { return n + n / 2; }

// Whether one of the words is followed, within 20 characters of the same
// line that are not digits, by a number that does not begin with 0.
bool namesANonZeroCount(const std::string& text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      const size_t end = std::min(text.size(), at + word.size() + 21);
      for (size_t i = at + word.size(); i < end && text[i] != '\n'; ++i) {
        if (text[i] >= '1' && text[i] <= '9') return true;
        if (text[i] == '0') break;
      }
    }
  }
  return false;
}

// The document a passing row kw<n> must give, from its start: keyword first,
// then the pinyin form (the keyword itself: no Chinese characters), the counts.
std::string documentHead(const std::string& keyword) {
  return "{\"keyword\":\"" + keyword + "\",\"keywordPinYin\":\"" + keyword +
         "\",\"yearClickCount\":5,\"yearCartCount\":0,\"yearCount\":10,";
}

struct Delivery {
  size_t landed = 0;
  std::vector<std::string> missing;     // expected keywords without their document
  std::vector<std::string> unexpected;  // documents no row should give
  std::vector<std::string> wrong;       // expected documents with other content
};

class RunFaultTest : public RunSuite {
 protected:
  static void SetUpTestSuite() {
    if (!openSuite("e2e-work")) return;
    writeFile(work_ / "manual" / "weights.txt", "lumo bag|7\n");
    writeFile(work_ / "sensitive" / "words.txt", "赌博\n");

    KeywordRows made = keywordRows(kRows, kPassEvery, idOfRow);
    expected_ = made.passing;
    loadTables(made.rows, "", kErpRowsSql);
  }

  void SetUp() override {
    RunSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startStandin(kEsAuth);
  }

  Environment environment() const {
    Environment env = runEnvironment(*standin_);
    env["SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS"] = "20";
    return env;
  }

  static void expectNoSecrets(const RunOutcome& run) {
    const std::string esPassword = std::string(kEsAuth).substr(std::string(kEsAuth).find(':') + 1);
    for (const std::string* text : {&run.out, &run.err}) {
      EXPECT_EQ(text->find(db_->password()), std::string::npos) << "a database password was shown";
      EXPECT_EQ(text->find(esPassword), std::string::npos) << "the cluster's password was shown";
      EXPECT_EQ(text->find(kEsAuthBase64), std::string::npos) << "the cluster's credentials were shown";
    }
  }

  static void expectFinishedNormally(const RunOutcome& run) {
    EXPECT_FALSE(run.timedOut) << "the run did not end";
    EXPECT_EQ(run.signal, 0) << "the run died of signal " << run.signal << "\n" << tail(run.err);
    expectNoSecrets(run);
  }

  // Compares the stand-in's documents with the keywords that must have landed;
  // extra holds further expected keywords with their expected document start.
  Delivery delivery(const std::vector<std::string>& keywords,
                    const std::map<std::string, std::string>& extra = {}) {
    Delivery d;
    auto docs = standin_->documents();
    EXPECT_TRUE(docs) << docs.error().text();
    if (!docs) return d;
    std::map<std::string, std::string> byId;
    for (auto& doc : *docs) byId[doc.id] = std::move(doc.source);
    d.landed = byId.size();
    std::map<std::string, std::string> heads = extra;
    for (const std::string& k : keywords) heads[k] = documentHead(k);
    for (const auto& [keyword, head] : heads) {
      auto it = byId.find(md5Hex(keyword));
      if (it == byId.end()) {
        d.missing.push_back(keyword);
        continue;
      }
      if (it->second.rfind(head, 0) != 0) d.wrong.push_back(it->second);
      byId.erase(it);
    }
    for (const auto& [id, source] : byId) d.unexpected.push_back(source);
    return d;
  }

  void expectEverythingDelivered(const std::map<std::string, std::string>& extra = {}) {
    Delivery d = delivery(expected_, extra);
    EXPECT_TRUE(d.missing.empty()) << d.missing.size() << " documents missing, first " << d.missing.front();
    EXPECT_TRUE(d.wrong.empty()) << d.wrong.size() << " documents wrong, first " << d.wrong.front();
    EXPECT_TRUE(d.unexpected.empty()) << d.unexpected.size() << " unexpected, first " << d.unexpected.front();
  }

  // A run that lost chunks must say so and fail; one that did not must have
  // delivered everything.
  void expectNoSilentChunkLoss(const RunOutcome& run) {
    expectFinishedNormally(run);
    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << tail(run.err);
    Delivery d = delivery(expected_);
    EXPECT_TRUE(d.wrong.empty());
    EXPECT_TRUE(d.unexpected.empty());
    if (run.exitCode == 0) {
      EXPECT_TRUE(d.missing.empty()) << d.missing.size() << " documents lost by a run that reported success, first "
                                     << (d.missing.empty() ? "" : d.missing.front()) << "\n" << tail(run.err);
    } else {
      EXPECT_GT(countLines(run.err + run.out, "chunk"), 0u) << "a failed run must name its chunks\n" << tail(run.err);
    }
  }

  static inline std::vector<std::string> expected_;
};

TEST_F(RunFaultTest, DeliversEverythingThroughRejectedItemsAndRefusedRequests) {
  ASSERT_TRUE(standin_->control("/_standin/item-status?status=429&requests=6&items=200"));
  ASSERT_TRUE(standin_->control("/_standin/request-status?status=503&requests=4"));
  RunOutcome run = runProgram(environment(), seconds(180));
  expectFinishedNormally(run);
  EXPECT_EQ(run.exitCode, 0) << tail(run.err);
  EXPECT_NE(run.out.find("count=1000010,maxId=" + std::to_string(idOfRow(kRows))), std::string::npos);
  EXPECT_EQ(countLines(run.out, " done."), 151u);
  EXPECT_GT(countLines(run.out, "commit successfully, len(requests)="), 0u);
  expectEverythingDelivered();
}

TEST_F(RunFaultTest, DeliversEverythingWhenTheClusterComesBack) {
  // Slow commits keep the run going while the cluster is away.
  ASSERT_TRUE(standin_->control("/_standin/delay?ms=150&requests=1000000"));
  std::atomic<bool> downed{false};
  RunOutcome run = runProgram(environment(), seconds(180), [&](const std::string& out) {
    if (!downed && out.find("commit successfully") != std::string::npos) {
      downed = true;
      EXPECT_TRUE(standin_->control("/_standin/down?seconds=3"));
    }
  });
  expectFinishedNormally(run);
  EXPECT_TRUE(downed) << "the run committed nothing while it ran";
  EXPECT_EQ(run.exitCode, 0) << tail(run.err);
  expectEverythingDelivered();
}

// The cluster goes away for good just after the last chunk was read: what the
// workers still hold cannot be delivered, and the final flush gives up after
// its bound instead of waiting for ever.
TEST_F(RunFaultTest, ReportsWhatWasNotDeliveredWhenTheClusterStaysAway) {
  auto env = environment();
  env["SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS"] = "5";
  // Rarely the workers have committed everything before the cluster goes;
  // such a run proves nothing, so it is tried again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
    if (attempt > 0) {
      auto fresh = Standin::start(kEsAuth);
      ASSERT_TRUE(fresh) << fresh.error().text();
      standin_ = std::move(*fresh);
    }
    ASSERT_TRUE(standin_->control("/_standin/delay?ms=300&requests=1000000"));
    const auto started = std::chrono::steady_clock::now();
    std::optional<double> downAt;
    RunOutcome run = runProgram(env, seconds(90), [&](const std::string& out) {
      if (!downAt && countLines(out, " done.") >= 151) {
        standin_->signal(SIGUSR1);
        downAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      }
    });
    ASSERT_FALSE(run.timedOut) << "the final flush did not give up: the run still went on "
                               << (downAt ? run.seconds - *downAt : 0) << " s after the cluster left";
    expectFinishedNormally(run);
    ASSERT_TRUE(downAt) << "the run ended before its last chunk was read\n" << tail(run.err);
    standin_->signal(SIGUSR2);
    // The node listens again a moment after the signal.
    for (int i = 0; i < 100 && !standin_->control("/_standin/stats"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Delivery d = delivery(expected_);
    EXPECT_TRUE(d.unexpected.empty());
    EXPECT_TRUE(d.wrong.empty());
    if (run.exitCode == 0 && d.missing.empty()) continue;

    // The flush bound of 5 s, one commit's back-off and slack: three times
    // the 25 s of slack that a quiet machine needs.
    EXPECT_LT(run.seconds - *downAt, 80.0);
    EXPECT_EQ(run.exitCode, 1) << tail(run.err);
    // Documents may be stored although their reply was cut off with the
    // cluster: the run cannot know them delivered, so it counts them as not.
    // The opposite, documents missing after exit 0, fails the status check.
    EXPECT_TRUE(namesANonZeroCount(run.err, {"pending", "undelivered", "not delivered"}))
        << "the run must say what it could not deliver\n" << tail(run.err);
    return;
  }
  GTEST_SKIP() << "every attempt delivered everything before the cluster went away";
}

TEST_F(RunFaultTest, LosesNoChunkSilentlyWhenTheServerRefusesConnections) {
  // The server takes 10 connections (its least setting); the test holds 8 of
  // them, so the run, which may open 32, is refused whenever three of its
  // queries meet, while its dictionaries and its count still get in.
  ASSERT_TRUE(db_->run("SET GLOBAL max_connections = 10"));
  struct Restore {
    std::vector<MYSQL*> held;
    ~Restore() {
      for (MYSQL* conn : held) mysql_close(conn);
      (void)db_->run("SET GLOBAL max_connections = 151");
    }
  } restore;
  const MysqlDataSource source = db_->dataSource();
  for (int i = 0; i < 8; ++i) {
    MYSQL* conn = mysql_init(nullptr);
    ASSERT_NE(mysql_real_connect(conn, source.host.c_str(), source.user.c_str(), source.password.c_str(),
                                 source.database.c_str(), static_cast<unsigned>(source.port), nullptr, 0),
              nullptr)
        << mysql_error(conn);
    restore.held.push_back(conn);
  }
  // A login refused for "Too many connections" counts as an aborted connect;
  // Connection_errors_max_connections counts only refusals beyond the one
  // connection kept for an administrator.
  auto refusals = [] {
    auto status = db_->run("SHOW GLOBAL STATUS LIKE 'Aborted_connects'");
    return status ? std::atoll(status->c_str() + status->find('\t') + 1) : -1;
  };
  const long long before = refusals();
  auto env = environment();
  env["SUGGEST_WAREHOUSE_MAX_CONNECTIONS"] = "32";
  // The run's queries are short and might never meet three at a time: once
  // the count is in, a table lock holds the chunk queries back until the
  // server has refused the pool a connection.
  std::atomic<bool> locked{false};
  RunOutcome run = runProgram(env, seconds(240), [&](const std::string& out) {
    if (locked || out.find("count=") == std::string::npos) return;
    locked = true;
    MYSQL* locker = restore.held.front();
    EXPECT_EQ(mysql_query(locker, "LOCK TABLES app_search_keyword_year_week_p_day WRITE"), 0) << mysql_error(locker);
    for (int i = 0; i < 500 && refusals() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(mysql_query(locker, "UNLOCK TABLES"), 0) << mysql_error(locker);
  });
  expectNoSilentChunkLoss(run);
  // A refusal while the pool holds a connection is a wait, not a failure.
  EXPECT_EQ(run.exitCode, 0) << tail(run.err);
  // Say so rather than pass on a case that did not happen.
  const long long after = refusals();
  if (after == before) {
    GTEST_SKIP() << "the server refused no connection during this run (refusals counted: " << before << " before, "
                 << after << " after)";
  }
}

TEST_F(RunFaultTest, LosesNoChunkSilentlyWhenTheServerRestartsMidRun) {
  ASSERT_TRUE(standin_->control("/_standin/delay?ms=100&requests=1000000"));
  // Chunks that take a while to read are still being read at the restart.
  ASSERT_TRUE(makeSlowStatisticsView(kSlowReadsDatabase, "0.01"));
  auto env = environment();
  env["SUGGEST_WAREHOUSE_DATABASE"] = kSlowReadsDatabase;
  std::atomic<bool> restarted{false};
  RunOutcome run = runProgram(env, seconds(240), [&](const std::string& out) {
    if (!restarted && countLines(out, " done.") >= 10) {
      restarted = true;
      EXPECT_TRUE(db_->restart());
    }
  });
  expectNoSilentChunkLoss(run);
  EXPECT_TRUE(restarted) << "the run ended before the restart";
  auto count = db_->run("SELECT count(*) FROM app_search_keyword_year_week_p_day");
  ASSERT_TRUE(count) << count.error().text();
  EXPECT_EQ(*count, "1000010\n");
}

// The warehouse stops once the count is read and stays away for longer than
// the retries of a chunk: the chunks not read by then fail, the run says so
// and ends with status 1.
TEST_F(RunFaultTest, ReportsFailedChunksWhenTheWarehouseStaysAway) {
  // A chunk takes a second to read, so that none is read whole by the time
  // the count line appears.
  const std::string db = kSlowReadsDatabase;
  ASSERT_TRUE(makeSlowStatisticsView(db, "0.1"));
  // A table lock taken when the count line appears holds the chunk queries
  // back until the server stops, so that the chunks meet the stopped server.
  const MysqlDataSource source = db_->dataSource();
  MYSQL* locker = mysql_init(nullptr);
  ASSERT_NE(mysql_real_connect(locker, source.host.c_str(), source.user.c_str(), source.password.c_str(),
                               source.database.c_str(), static_cast<unsigned>(source.port), nullptr, 0),
            nullptr)
      << mysql_error(locker);
  struct StartAgain {
    MYSQL* locker;
    ~StartAgain() {
      mysql_close(locker);
      Status started = db_->startAgain();
      if (!started) ADD_FAILURE() << started.error().text();
    }
  } startAgain{locker};
  std::atomic<bool> stopped{false};
  auto env = environment();
  env["SUGGEST_WAREHOUSE_MAX_CONNECTIONS"] = "160";  // every chunk at once: its retries are the run's length
  env["SUGGEST_WAREHOUSE_DATABASE"] = db;
  RunOutcome run = runProgram(env, seconds(240), [&](const std::string& out) {
    if (stopped || out.find("count=") == std::string::npos) return;
    stopped = true;
    EXPECT_EQ(mysql_query(locker, "LOCK TABLES app_search_keyword_year_week_p_day WRITE"), 0) << mysql_error(locker);
    EXPECT_TRUE(db_->stop());
  });
  expectFinishedNormally(run);
  ASSERT_TRUE(stopped) << "the run printed no count";
  EXPECT_EQ(run.exitCode, 1) << tail(run.err);
  EXPECT_TRUE(namesANonZeroCount(run.err, {"summary: chunks failed "})) << tail(run.err);
  EXPECT_EQ(countLines(run.out, " done."), 151u);
}

// Rows that cannot be read whole are logged and processed with what was read;
// rows without a usable keyword are skipped. The table's column types are
// those the run accepts; an unsigned count can still hold a number that no
// signed 64-bit integer holds.
TEST_F(RunFaultTest, ProcessesBadRowsAsFarAsTheyRead) {
  const std::string db = kBadRowsDatabase;
  const int64_t next = idOfRow(kRows) + 1;
  auto id = [&](int k) { return std::to_string(next + k); };
  const std::string longKeyword(300, 'x');
  auto created = db_->run(
      "CREATE DATABASE IF NOT EXISTS " + db + " CHARACTER SET utf8mb4;"
      "GRANT ALL ON " + db + ".* TO 'suggest'@'127.0.0.1';"
      "USE " + db + ";"
      "DROP TABLE IF EXISTS app_search_keyword_year_week_p_day;"
      "CREATE TABLE app_search_keyword_year_week_p_day (id bigint NOT NULL PRIMARY KEY,"
      " keyword varchar(1024) NULL, year_pv bigint unsigned NULL, year_product_click_count bigint unsigned NULL,"
      " year_add_cart_count bigint unsigned NULL, week_pv bigint unsigned NULL,"
      " week_product_click_count bigint unsigned NULL, week_add_cart_count bigint unsigned NULL,"
      " p_day varchar(16) NULL) DEFAULT CHARSET=utf8mb4;"
      "INSERT INTO app_search_keyword_year_week_p_day SELECT * FROM tavroDataWarehouse.app_search_keyword_year_week_p_day;"
      "INSERT INTO app_search_keyword_year_week_p_day VALUES"
      " (" + id(0) + ", 'badpday', '10', '5', '0', '0', '0', '0', NULL),"
      " (" + id(1) + ", 'badweek', '10', '5', '0', '18446744073709551615', '0', '0', '" + kVersion + "'),"
      " (" + id(2) + ", 'bigcount', '3000000000', '5', '0', '0', '0', '0', '" + kVersion + "'),"
      " (" + id(3) + ", 'hugecount', '18446744073709551615', '5', '0', '0', '0', '0', '" + kVersion + "'),"
      " (" + id(4) + ", NULL, '10', '5', '0', '0', '0', '0', '" + kVersion + "'),"
      " (" + id(5) + ", '" + longKeyword + "', '10', '5', '0', '0', '0', '0', '" + kVersion + "'),"
      " (" + id(6) + ", NULL, NULL, NULL, NULL, NULL, NULL, NULL, '" + kVersion + "');");
  ASSERT_TRUE(created) << created.error().text();

  auto env = environment();
  env["SUGGEST_WAREHOUSE_DATABASE"] = db;
  RunOutcome run = runProgram(env, seconds(180));
  expectFinishedNormally(run);
  EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << tail(run.err);
  // The read errors name the failing column.
  EXPECT_GT(countLines(run.err, "p_day"), 0u) << tail(run.err);
  EXPECT_GT(countLines(run.err, "week_pv"), 0u);
  EXPECT_GT(countLines(run.err, "year_pv"), 0u);

  std::map<std::string, std::string> extra = {
      // p_day NULL: the other columns read, the version is empty.
      {"badpday", "{\"keyword\":\"badpday\",\"keywordPinYin\":\"badpday\",\"yearClickCount\":5,"
                  "\"yearCartCount\":0,\"yearCount\":10,\"weekClickCount\":0,\"weekCartCount\":0,"
                  "\"weekCount\":0,"},
      // 2^64 - 1 in week_pv: it and the columns after it keep their fresh values.
      {"badweek", documentHead("badweek")},
  };
  std::vector<std::string> keywords = expected_;
  Delivery d = delivery(keywords, extra);
  EXPECT_TRUE(d.missing.empty()) << d.missing.size() << " missing, first " << d.missing.front();
  EXPECT_TRUE(d.wrong.empty()) << d.wrong.front();
  // The 300-byte keyword is too long for the rules; the count above 2^31
  // turns negative, and whatever becomes of it, no other document may land.
  for (const std::string& doc : d.unexpected) {
    EXPECT_EQ(doc.rfind("{\"keyword\":\"bigcount\"", 0), 0u) << doc;
    EXPECT_NE(doc.find("\"yearCount\":-1294967296,"), std::string::npos) << doc;
  }
}

// A table whose columns the chunk query would misread stops the run before
// any chunk is processed; a night that reads its chunks but can read no row
// whole, or delivers no document, ends with status 1 and says why. Each case
// shows the loaded table through a view that changes one column.
TEST_F(RunFaultTest, StopsOnAMisfitTableAndFailsAnEmptyNight) {
  struct Case {
    const char* database;
    const char* column;
    const char* expression;  // what the view shows for the column
    int exitCode;
    const char* line;        // the log line that says why (overlapping chunks read some rows twice)
    bool delivers;           // the documents land all the same
  } cases[] = {
      {"e2eRenamedColumn", "year_pv", "year_pv AS year_searches", 2,
       "checking the statistics table e2eRenamedColumn.app_search_keyword_year_week_p_day: "
       "column 2 is year_searches, expected year_pv",
       false},
      {"e2eFractionColumn", "week_pv", "week_pv / 2 AS week_pv", 2,
       "column 5 (week_pv) is decimal, expected an integer type", false},
      {"e2eNoVersion", "p_day", "CAST(NULL AS CHAR(16)) AS p_day", 1,
       "no row was read whole: every one of the ", true},
      {"e2eNoSearches", "year_pv", "0 AS year_pv", 1,
       "no document was delivered: none of the ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database);
    ASSERT_TRUE(makeStatisticsView(c.database, c.column, c.expression));
    auto fresh = Standin::start(kEsAuth);
    ASSERT_TRUE(fresh) << fresh.error().text();
    standin_ = std::move(*fresh);
    auto env = environment();
    env["SUGGEST_WAREHOUSE_DATABASE"] = c.database;
    RunOutcome run = runProgram(env, seconds(180));
    expectFinishedNormally(run);
    EXPECT_EQ(run.exitCode, c.exitCode) << tail(run.err);
    EXPECT_EQ(countLines(run.err, c.line), 1u) << tail(run.err);
    if (c.exitCode == 2) {
      EXPECT_EQ(run.out.find(" doing."), std::string::npos) << "a chunk was processed";
      EXPECT_EQ(run.out.find("Cost "), std::string::npos);
    }
    Delivery d = delivery({});
    if (c.delivers) {
      EXPECT_EQ(d.landed, expected_.size());
    } else {
      EXPECT_EQ(d.landed, 0u);
    }
  }
}

// Corpus files that are damaged, binary, very long or cannot be opened are
// read as far as they go; the run carries on and delivers everything.
TEST_F(RunFaultTest, ReadsDamagedCorpusFilesAsFarAsTheyGo) {
  for (const char* folder : {"bad-manual", "bad-sensitive"}) {
    const fs::path dir = work_ / folder;
    fs::create_directories(dir);
    writeFile(dir / "a-invalid.txt", "caf\xff\xfe|5\nlumo bag|7\n");
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary.push_back(char((i * 37) & 0xFF));
    writeFile(dir / "b-binary.bin", binary);
    writeFile(dir / "c-long.txt", std::string(10000, 'q') + "|3\n");
    fs::remove(dir / "d-unreadable");
    fs::create_symlink(work_ / "no-such-file", dir / "d-unreadable");
  }
  auto env = environment();
  env["SUGGEST_MANUAL_FOLDER"] = (work_ / "bad-manual").string();
  env["SUGGEST_SENSITIVE_FOLDER"] = (work_ / "bad-sensitive").string();
  RunOutcome run = runProgram(env, seconds(180));
  expectFinishedNormally(run);
  EXPECT_EQ(run.exitCode, 0) << tail(run.err);
  for (const char* folder : {"bad-manual", "bad-sensitive"}) {
    const std::string path = (work_ / folder / "d-unreadable").string();
    EXPECT_NE(run.out.find("open " + path + ": no such file or directory"), std::string::npos) << folder;
  }
  // The damaged line still counts, with U+FFFD for each bad byte, and the
  // last piece of the long line carries its weight.
  EXPECT_NE(run.out.find("caf\xEF\xBF\xBD\xEF\xBF\xBD:5"), std::string::npos);
  EXPECT_NE(run.out.find("lumo bag:7"), std::string::npos);
  EXPECT_NE(run.out.find(" " + std::string(10000 - 2 * 4096, 'q') + ":3"), std::string::npos);
  expectEverythingDelivered();
}

// A conversion configuration that cannot be used stops the run before any
// work, with the reason.
TEST_F(RunFaultTest, StopsOnAMalformedConversionConfiguration) {
  struct Case {
    const char* name;
    const char* config;
    const char* reason;  // part of the error text; "" for the JSON reader's own words
  };
  const Case cases[] = {
      {"truncated", "{\"name\": \"t2s\", \"conversion_chain\": [", ""},
      {"binary", "\x01\xff\xfe{", ""},
      {"no-name", "{\"conversion_chain\": []}", "name not found in "},
      {"bad-type", "{\"name\":\"x\",\"conversion_chain\":[{\"dict\":{\"type\":\"ocd2\",\"file\":\"a\"}}]}",
       "type should be txt or group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = work_ / "conversion" / c.name;
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "dictionary");
    writeFile(dir / "config" / "t2s.json", c.config);
    auto env = environment();
    env["SUGGEST_CONVERSION_DATA_DIR"] = dir.string();
    RunOutcome run = runProgram(env, seconds(60));
    expectFinishedNormally(run);
    EXPECT_EQ(run.exitCode, 2) << tail(run.err);
    EXPECT_FALSE(run.err.empty());
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << tail(run.err);
    EXPECT_EQ(run.out.find("Cost "), std::string::npos);
    EXPECT_EQ(delivery({}).landed, 0u);
  }
}

// A run that cannot start a thread it needs stops: one line that names the
// thread, exit status 2 and its metrics file, never an abort. Root is not
// held to a limit on processes, so the run is made as nobody, who runs no
// other process, under prlimit --nproc.
TEST_F(RunFaultTest, StopsWhenAThreadCannotStart) {
  auto install = UnprivilegedInstall::make();
  ASSERT_TRUE(install.ok()) << install.error().text();
  struct Case {
    int threads;           // the process's own included
    const char* starting;  // what cannot start; nullptr: whichever comes first
  };
  const Case cases[] = {
      {1, "the signal watcher"},  // the first thread the run starts
      {2, "the count query"},     // the first of the run's own work
      {8, nullptr},            // among the connection's and the indexer's 55
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threads);
    auto env = environment();
    (*install)->pointAtCopies(env);
    const std::string metrics = (*install)->writable() + "/suggest-rebuild.prom";
    std::filesystem::remove(metrics);
    env["SUGGEST_METRICS_FILE"] = metrics;
    RunOutcome run = runArgv((*install)->argv({"prlimit", "--nproc=" + std::to_string(c.threads)}), env,
                             (*install)->writable(), seconds(120), nullptr);
    expectFinishedNormally(run);
    EXPECT_EQ(run.exitCode, 2) << tail(run.err);
    EXPECT_EQ(countLines(run.err, "starting "), 1u) << tail(run.err);
    const size_t line = run.err.find("starting ");
    ASSERT_NE(line, std::string::npos) << tail(run.err);
    if (c.starting != nullptr) {
      EXPECT_EQ(run.err.find(std::string("starting ") + c.starting + ": "), line) << tail(run.err);
    }
    EXPECT_NE(run.err.find(": Resource temporarily unavailable", line), std::string::npos) << tail(run.err);
    EXPECT_EQ(run.out.find("Cost "), std::string::npos);
    EXPECT_NE(readFile(metrics).find("\nsuggest_rebuild_last_run_exit_status 2\n"), std::string::npos)
        << readFile(metrics);
  }
  EXPECT_EQ(delivery({}).landed, 0u);
}

// The size guard and the stops of the driver: what the run prints and the
// status it ends with when there is nothing to do or it cannot go on.
TEST_F(RunFaultTest, GuardsTheTableSizeAndStopsWhenItCannotGoOn) {
  auto created = db_->run(
      "CREATE DATABASE IF NOT EXISTS e2eSmall CHARACTER SET utf8mb4;"
      "CREATE DATABASE IF NOT EXISTS e2eEmpty CHARACTER SET utf8mb4;"
      "GRANT ALL ON e2eSmall.* TO 'suggest'@'127.0.0.1';"
      "GRANT ALL ON e2eEmpty.* TO 'suggest'@'127.0.0.1';"
      "DROP VIEW IF EXISTS e2eSmall.app_search_keyword_year_week_p_day;"
      "DROP TABLE IF EXISTS e2eSmall.app_search_keyword_year_week_p_day;"
      "DROP TABLE IF EXISTS e2eEmpty.app_search_keyword_year_week_p_day;"
      // Exactly 1,000,000 rows, the first ones: the count must exceed it.
      "CREATE VIEW e2eSmall.app_search_keyword_year_week_p_day"
      " AS SELECT * FROM tavroDataWarehouse.app_search_keyword_year_week_p_day WHERE id <= " +
      std::to_string(idOfRow(1'000'000)) + ";"
      "CREATE TABLE e2eEmpty.app_search_keyword_year_week_p_day"
      " AS SELECT * FROM tavroDataWarehouse.app_search_keyword_year_week_p_day WHERE id < 0;");
  ASSERT_TRUE(created) << created.error().text();

  // The guard's stop is no success for the metrics file, a stop is none
  // either, and only the guard's stop sets the guard's gauge.
  const std::string metricsFile = (work_ / "guard.prom").string();
  const std::string lastSuccess = "suggest_rebuild_last_success_timestamp_seconds 1766198400\n";
  writeFile(metricsFile, lastSuccess);
  auto expectMetrics = [&](int exitStatus, int guardStopped) {
    const std::string text = readFile(metricsFile);
    for (const std::string& line :
         {lastSuccess, "suggest_rebuild_last_run_exit_status " + std::to_string(exitStatus) + "\n",
          "suggest_rebuild_last_run_size_guard_stopped " + std::to_string(guardStopped) + "\n"}) {
      EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
    }
  };
  {
    SCOPED_TRACE("a table of exactly 1,000,000 rows: counted, nothing started, exit 0");
    auto env = environment();
    env["SUGGEST_WAREHOUSE_DATABASE"] = "e2eSmall";
    env["SUGGEST_METRICS_FILE"] = metricsFile;
    RunOutcome run = runProgram(env, seconds(60));
    expectFinishedNormally(run);
    EXPECT_EQ(run.exitCode, 0) << tail(run.err);
    EXPECT_NE(run.out.find("count=1000000,maxId=1500000\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nCost "), std::string::npos);
    EXPECT_EQ(run.out.find(" doing."), std::string::npos);
    EXPECT_NE(run.err.find("count=1000000 is not above 1000000"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("maxId/10000="), std::string::npos);
    expectMetrics(0, 1);
  }
  {
    SCOPED_TRACE("an empty table stops the run in the count query");
    auto env = environment();
    env["SUGGEST_WAREHOUSE_DATABASE"] = "e2eEmpty";
    env["SUGGEST_METRICS_FILE"] = metricsFile;
    RunOutcome run = runProgram(env, seconds(60));
    expectFinishedNormally(run);
    EXPECT_EQ(run.exitCode, 2) << tail(run.err);
    EXPECT_NE(run.err.find("column 1 (max(id))"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Cost "), std::string::npos);
    expectMetrics(2, 0);
  }
  {
    SCOPED_TRACE("a cluster nobody answers for: a stop before any dictionary is loaded");
    auto env = environment();
    RefusingPort refusing;
    env["SUGGEST_ES_URL"] = "http://elastic:st4nd1n-s3cret@" + refusing.address();
    RunOutcome run = runProgram(env, seconds(60));
    expectFinishedNormally(run);
    EXPECT_EQ(run.exitCode, 2) << tail(run.err);
    EXPECT_NE(run.err.find("health check timeout"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("map["), std::string::npos) << run.out;
  }
  {
    SCOPED_TRACE("a cluster that refuses the password: a stop with the server's reason, at once");
    auto env = environment();
    env["SUGGEST_ES_URL"] = "http://elastic:not-the-password@127.0.0.1:" + std::to_string(standin_->port());
    RunOutcome run = runProgram(env, seconds(60));
    expectFinishedNormally(run);
    EXPECT_EQ(run.exitCode, 2) << tail(run.err);
    EXPECT_NE(run.err.find("elastic: http://127.0.0.1:" + std::to_string(standin_->port()) +
                           ": the credentials were refused: Error 401 (Unauthorized): unable to authenticate user "
                           "[elastic]"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("health check timeout"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("not-the-password"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("map["), std::string::npos) << run.out;
  }
  {
    SCOPED_TRACE("an ERP database nobody answers for: the stop names it and the variables of its address");
    auto env = environment();
    RefusingPort refusing;
    env["SUGGEST_ERP_HOST"] = "127.0.0.1";
    env["SUGGEST_ERP_PORT"] = std::to_string(refusing.port());
    RunOutcome run = runProgram(env, seconds(60));
    expectFinishedNormally(run);
    EXPECT_EQ(run.exitCode, 2) << tail(run.err);
    EXPECT_NE(run.err.find("ERP " + refusing.address() + " (SUGGEST_ERP_HOST, SUGGEST_ERP_PORT): Error "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("map["), std::string::npos) << run.out;
  }
  {
    SCOPED_TRACE("a setting that is missing: a stop before anything runs");
    auto env = environment();
    env.erase("SUGGEST_WAREHOUSE_HOST");
    RunOutcome run = runProgram(env, seconds(60));
    expectFinishedNormally(run);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("SUGGEST_WAREHOUSE_HOST"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

}  // namespace
}  // namespace suggest::testing
