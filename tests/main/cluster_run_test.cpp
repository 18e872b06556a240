// End-to-end runs of suggest-rebuild against the stand-in speaking each
// cluster version users run: Elasticsearch 6.x to 9.x and OpenSearch 1.x to
// 3.x. Every run must store every expected document, in the form the
// cluster wants: with the mapping type on 6.x, without it everywhere else.
//
// The statistics table holds 1,000,010 rows (just over the size guard); every
// 100th row carries a keyword kw<n> that passes every quality rule, the
// others carry zz<n> with no searches, which the rules drop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/main/run_harness.h"
#include "tests/support/mariadb_server.h"

namespace suggest::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr int64_t kRows = 1'000'010;
constexpr int kPassEvery = 100;

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string tail(const std::string& text, size_t bytes = 3000) {
  return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

class ClusterRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = MariaDbServer::shared();
    if (db_ == nullptr) return;
    work_ = fs::path(SUGGEST_BINARY_DIR) / ("cluster-run-" + std::to_string(getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_ / "manual");
    fs::create_directories(work_ / "sensitive");
    writeFile(work_ / "manual" / "weights.txt", "");
    writeFile(work_ / "sensitive" / "words.txt", "");
    std::string rows;
    rows.reserve(48 * kRows);
    for (int64_t n = 1; n <= kRows; ++n) {
      const bool passes = n % kPassEvery == 0;
      rows += std::to_string(n);
      rows += passes ? "\tkw" : "\tzz";
      rows += std::to_string(n);
      rows += passes ? "\t10\t5\t0\t0\t0\t0\t2026-12-20\n" : "\t0\t0\t0\t0\t0\t0\t2026-12-20\n";
      if (passes) expectedIds_.insert(md5Hex("kw" + std::to_string(n)));
    }
    writeFile(work_ / "rows.tsv", rows);
    Result<std::string> loaded = db_->run(
        "DROP TABLE IF EXISTS app_search_keyword_year_week_p_day;"
        "CREATE TABLE app_search_keyword_year_week_p_day (id bigint NOT NULL PRIMARY KEY,"
        " keyword varchar(512) NULL, year_pv bigint NULL, year_product_click_count bigint NULL,"
        " year_add_cart_count bigint NULL, week_pv bigint NULL, week_product_click_count bigint NULL,"
        " week_add_cart_count bigint NULL, p_day varchar(16) NULL) DEFAULT CHARSET=utf8mb4;"
        "LOAD DATA INFILE '" + (work_ / "rows.tsv").string() +
        "' INTO TABLE app_search_keyword_year_week_p_day CHARACTER SET utf8mb4;"
        "USE tavroErpDB;"
        "DROP TABLE IF EXISTS t_product_brand; DROP TABLE IF EXISTS t_product_category;"
        "CREATE TABLE t_product_brand (id bigint, en_name varchar(128), ch_name varchar(128),"
        " is_del int, enabled int) DEFAULT CHARSET=utf8mb4;"
        "CREATE TABLE t_product_category (id bigint, name varchar(128), is_del int, enabled int)"
        " DEFAULT CHARSET=utf8mb4;");
    fs::remove(work_ / "rows.tsv");
    if (!loaded) {
      loadError_ = loaded.error().text();
      return;
    }
    ready_ = true;
  }

  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(work_, ec);
  }

  void SetUp() override {
    if (db_ == nullptr) GTEST_SKIP() << "no MariaDB server for the end-to-end runs";
    ASSERT_TRUE(ready_) << loadError_;
  }

  static std::map<std::string, std::string> environment(const Standin& standin) {
    return {
        {"SUGGEST_WAREHOUSE_HOST", db_->host()},
        {"SUGGEST_WAREHOUSE_PORT", std::to_string(db_->port())},
        {"SUGGEST_WAREHOUSE_USER", db_->user()},
        {"SUGGEST_WAREHOUSE_PASSWORD", db_->password()},
        {"SUGGEST_ERP_HOST", db_->host()},
        {"SUGGEST_ERP_PORT", std::to_string(db_->port())},
        {"SUGGEST_ERP_USER", db_->user()},
        {"SUGGEST_ERP_PASSWORD", db_->password()},
        {"SUGGEST_ES_URL", standin.programUrl()},
        {"SUGGEST_MANUAL_FOLDER", (work_ / "manual").string()},
        {"SUGGEST_SENSITIVE_FOLDER", (work_ / "sensitive").string()},
        {"SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS", "20"},
    };
  }

  // The mapping types the stored documents carry, and how many documents
  // are missing or unexpected.
  struct Stored {
    std::set<std::string> types;
    size_t missing = 0;
    size_t unexpected = 0;
  };
  static Stored stored(Standin& standin) {
    Stored s;
    auto docs = standin.documents();
    EXPECT_TRUE(docs) << docs.error().text();
    if (!docs) return s;
    std::set<std::string> ids;
    for (const StoredDocument& doc : *docs) {
      ids.insert(doc.id);
      s.types.insert(doc.type);
      if (!expectedIds_.count(doc.id)) ++s.unexpected;
    }
    for (const std::string& id : expectedIds_) s.missing += ids.count(id) ? 0 : 1;
    return s;
  }

  static inline MariaDbServer* db_ = nullptr;
  static inline fs::path work_;
  static inline std::set<std::string> expectedIds_;
  static inline bool ready_ = false;
  static inline std::string loadError_;
};

// A typed write on 6.x lands under the mapping type; a typeless one on 7.x
// and later lands under the index's single type, "_doc". A stray "_type"
// would show as that type (7.x, OpenSearch 1.x) or as a refused request
// (8.x and later, OpenSearch 2.x and later).
TEST_F(ClusterRunTest, StoresEveryDocumentInTheFormOfEachCluster) {
  struct Case {
    const char* dialect;
    const char* found;       // what the log line names
    const char* storedType;  // the type every document lands under
    const char* form;        // "with the mapping type search_suggest_type" or "without a mapping type"
  };
  const Case cases[] = {
      {"es6", "Elasticsearch 6.8.23", "search_suggest_type", "with the mapping type search_suggest_type"},
      {"es7", "Elasticsearch 7.17.9", "_doc", "without a mapping type"},
      {"es8", "Elasticsearch 8.15.0", "_doc", "without a mapping type"},
      {"es9", "Elasticsearch 9.1.0", "_doc", "without a mapping type"},
      {"opensearch1", "OpenSearch 1.3.19", "_doc", "without a mapping type"},
      {"opensearch2", "OpenSearch 2.19.1", "_doc", "without a mapping type"},
      {"opensearch3", "OpenSearch 3.1.0", "_doc", "without a mapping type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialect);
    auto standin = Standin::start("", {"--dialect", c.dialect});
    ASSERT_TRUE(standin) << standin.error().text();
    RunOutcome run = runProgram(environment(**standin), seconds(180));
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << tail(run.err);
    const std::string line = std::string("cluster: ") + c.found + ", documents written " + c.form;
    EXPECT_EQ(countLines(run.err, line), 1u) << tail(run.err);
    EXPECT_EQ(countLines(run.out, "bulk commit failed"), 0u) << tail(run.out);
    EXPECT_EQ(countLines(run.err, "types removal"), 0u) << "a typeless run met the deprecation warning";
    Stored s = stored(**standin);
    EXPECT_EQ(s.missing, 0u);
    EXPECT_EQ(s.unexpected, 0u);
    EXPECT_EQ(s.types, std::set<std::string>{c.storedType});
  }
}

}  // namespace
}  // namespace suggest::testing
