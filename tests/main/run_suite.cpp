#include "tests/main/run_suite.h"

#include <unistd.h>

namespace suggest::testing {

namespace fs = std::filesystem;

std::string createStatisticsTableSql(const std::string& name) {
  return "CREATE TABLE " + name +
         " (id bigint NOT NULL PRIMARY KEY,"
         " keyword varchar(512) NULL, year_pv bigint NULL, year_product_click_count bigint NULL,"
         " year_add_cart_count bigint NULL, week_pv bigint NULL, week_product_click_count bigint NULL,"
         " week_add_cart_count bigint NULL, p_day varchar(16) NULL) DEFAULT CHARSET=utf8mb4;";
}

std::string createErpTablesSql() {
  return "DROP TABLE IF EXISTS t_product_brand; DROP TABLE IF EXISTS t_product_category;"
         "CREATE TABLE t_product_brand (id bigint, en_name varchar(128), ch_name varchar(128),"
         " is_del int, enabled int) DEFAULT CHARSET=utf8mb4;"
         "CREATE TABLE t_product_category (id bigint, name varchar(128), is_del int, enabled int)"
         " DEFAULT CHARSET=utf8mb4;";
}

KeywordRows keywordRows(int64_t count, int passEvery, int64_t (*idOf)(int64_t)) {
  KeywordRows made;
  made.rows.reserve(48 * size_t(count));
  for (int64_t n = 1; n <= count; ++n) {
    const bool passes = n % passEvery == 0;
    made.rows += std::to_string(idOf(n));
    made.rows += passes ? "\tkw" : "\tzz";
    made.rows += std::to_string(n);
    made.rows += passes ? "\t10\t5\t0\t0\t0\t0\t2026-12-20\n" : "\t0\t0\t0\t0\t0\t0\t2026-12-20\n";
    if (passes) made.passing.push_back("kw" + std::to_string(n));
  }
  return made;
}

std::string sqlString(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

bool RunSuite::openSuite(const std::string& name) {
  db_ = MariaDbServer::shared();
  if (db_ == nullptr) return false;
  work_ = fs::path(SUGGEST_BINARY_DIR) / (name + "-" + std::to_string(getpid()));
  fs::remove_all(work_);
  fs::create_directories(work_ / "manual");
  fs::create_directories(work_ / "sensitive");
  return true;
}

std::set<std::string> RunSuite::loadPassingKeywords(int64_t count, int passEvery) {
  writeFile(work_ / "manual" / "weights.txt", "");
  writeFile(work_ / "sensitive" / "words.txt", "");
  KeywordRows made = keywordRows(count, passEvery, [](int64_t n) { return n; });
  std::set<std::string> ids;
  for (const std::string& keyword : made.passing) ids.insert(md5Hex(keyword));
  loadTables(made.rows);
  return ids;
}

void RunSuite::loadTables(const std::string& rows, const std::string& statisticsSql, const std::string& erpSql) {
  const fs::path rowsFile = work_ / "rows.tsv";
  writeFile(rowsFile, rows);
  Result<std::string> loaded = db_->run(
      "DROP TABLE IF EXISTS app_search_keyword_year_week_p_day;" + createStatisticsTableSql() +
      "LOAD DATA INFILE " + sqlString(rowsFile.string()) +
      " INTO TABLE app_search_keyword_year_week_p_day CHARACTER SET utf8mb4;" + statisticsSql +
      "USE tavroErpDB;" + createErpTablesSql() + erpSql);
  fs::remove(rowsFile);
  if (!loaded) {
    loadError_ = loaded.error().text();
    return;
  }
  ready_ = true;
}

Status RunSuite::makeStatisticsView(const std::string& database, const std::string& column,
                                    const std::string& expression) {
  std::string columns;
  for (const char* name : {"id", "keyword", "year_pv", "year_product_click_count", "year_add_cart_count", "week_pv",
                           "week_product_click_count", "week_add_cart_count", "p_day"}) {
    columns += columns.empty() ? "" : ", ";
    columns += name == column ? expression : name;
  }
  Result<std::string> made = db_->run(
      "CREATE DATABASE IF NOT EXISTS " + database + " CHARACTER SET utf8mb4;"
      "GRANT ALL ON " + database + ".* TO 'suggest'@'127.0.0.1';"
      "USE " + database + ";"
      "CREATE OR REPLACE VIEW app_search_keyword_year_week_p_day AS SELECT " + columns +
      " FROM tavroDataWarehouse.app_search_keyword_year_week_p_day;");
  if (!made) return made.error();
  return Status::Ok();
}

Status RunSuite::makeSlowStatisticsView(const std::string& database, const std::string& pause) {
  Result<std::string> made = db_->run(
      "CREATE DATABASE IF NOT EXISTS " + database + " CHARACTER SET utf8mb4;"
      "USE " + database + ";"
      "CREATE OR REPLACE FUNCTION slow_day(id bigint, d varchar(16)) RETURNS varchar(16) NOT DETERMINISTIC NO SQL"
      " RETURN IF(id MOD 1000 = 0 AND SLEEP(" + pause + ") = 1, NULL, d);");
  if (!made) return made.error();
  return makeStatisticsView(database, "p_day", "slow_day(id, p_day) AS p_day");
}

void RunSuite::TearDownTestSuite() {
  std::error_code ec;
  fs::remove_all(work_, ec);
}

void RunSuite::SetUp() {
  if (db_ == nullptr) GTEST_SKIP() << "no MariaDB server for the end-to-end runs";
  ASSERT_TRUE(ready_) << loadError_;
}

void RunSuite::startStandin(const std::string& auth, const std::vector<std::string>& options) {
  auto standin = Standin::start(auth, options);
  ASSERT_TRUE(standin) << standin.error().text();
  standin_ = std::move(*standin);
}

Environment RunSuite::runEnvironment(const Standin& standin) { return runEnvironment(standin.programUrl()); }

Environment RunSuite::runEnvironment(const std::string& clusterUrl) {
  return {
      {"SUGGEST_WAREHOUSE_HOST", db_->host()},
      {"SUGGEST_WAREHOUSE_PORT", std::to_string(db_->port())},
      {"SUGGEST_WAREHOUSE_USER", db_->user()},
      {"SUGGEST_WAREHOUSE_PASSWORD", db_->password()},
      {"SUGGEST_ERP_HOST", db_->host()},
      {"SUGGEST_ERP_PORT", std::to_string(db_->port())},
      {"SUGGEST_ERP_USER", db_->user()},
      {"SUGGEST_ERP_PASSWORD", db_->password()},
      {"SUGGEST_ES_URL", clusterUrl},
      {"SUGGEST_MANUAL_FOLDER", (work_ / "manual").string()},
      {"SUGGEST_SENSITIVE_FOLDER", (work_ / "sensitive").string()},
      // The suite's own rebuild lock: suites run at once, and the default
      // is the host's.
      {"SUGGEST_LOCK_FILE", (work_ / "lock").string()},
  };
}

}  // namespace suggest::testing
