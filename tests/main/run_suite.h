// The fixture every end-to-end suite builds on: the binary's shared MariaDB
// server, a work folder of the suite's own with the statistics and ERP tables
// loaded, the environment of a run against them, and the skip of every case
// when there is no server.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "tests/main/run_harness.h"
#include "tests/support/mariadb_server.h"

namespace suggest::testing {

using Environment = std::map<std::string, std::string>;

// The statistics table under name, with the warehouse's columns.
std::string createStatisticsTableSql(const std::string& name = "app_search_keyword_year_week_p_day");

// The two ERP tables, made afresh in the current database.
std::string createErpTablesSql();

// One brand and one category for the runs that look names up in the ERP.
constexpr const char* kErpRowsSql =
    "INSERT INTO t_product_brand VALUES (7, 'Lumo', '露漠', 0, 1);"
    "INSERT INTO t_product_category VALUES (201, '女装', 0, 1);";

// The statistics rows most suites run on: rows n = 1 to count with the id
// idOf(n); every passEvery-th row carries the keyword kw<n>, which passes
// every quality rule (10 searches, 5 clicks), the others zz<n> with no
// searches, which the rules drop.
struct KeywordRows {
  std::string rows;                  // tab-separated, a line a row, for loadTables
  std::vector<std::string> passing;  // the keywords kw<n>, in the order of the rows
};
KeywordRows keywordRows(int64_t count, int passEvery, int64_t (*idOf)(int64_t));

// text as an SQL string literal.
std::string sqlString(const std::string& text);

// Suites run one after the other, so its static members are never touched
// concurrently.
class RunSuite : public ::testing::Test {
 protected:
  // For SetUpTestSuite: takes the shared server and makes a fresh work folder
  // <name>-<pid> in the build tree with the folders manual and sensitive.
  // False when there is no server: the cases then skip.
  static bool openSuite(const std::string& name);

  // Makes the statistics table afresh and loads rows (tab-separated lines,
  // one a row) into it through a file of the work folder; then runs
  // statisticsSql in the statistics database, makes the ERP tables and runs
  // erpSql in the ERP database. The cases fail when it did not succeed.
  static void loadTables(const std::string& rows, const std::string& statisticsSql = "",
                         const std::string& erpSql = "");

  // Loads keywordRows(count, passEvery) with the ids 1 to count, beside an
  // empty weights file and an empty word list; returns the document ids of
  // the keywords that pass.
  static std::set<std::string> loadPassingKeywords(int64_t count, int passEvery);

  // Makes database show the loaded statistics table through a view that
  // sleeps `pause` seconds at each row whose id is a multiple of 1,000, while
  // counting the table costs no more than before: a run against it
  // (SUGGEST_WAREHOUSE_DATABASE) still has chunks to read when its count line
  // appears, however many it began to read while it waited for the count.
  static Status makeSlowStatisticsView(const std::string& database, const std::string& pause);

  // Makes database show the loaded statistics table through a view whose
  // columns are those of the table in order, with column shown as
  // expression instead (for example "year_pv AS year_searches"), or as they
  // are when column is empty.
  static Status makeStatisticsView(const std::string& database, const std::string& column = "",
                                   const std::string& expression = "");

  // For a suite that cannot finish setting up: the cases fail with why.
  static void failSuite(const std::string& why) {
    loadError_ = why;
    ready_ = false;
  }

  static void TearDownTestSuite();

  // Skips the case without a server and fails it when the suite's tables did
  // not load. A fixture's own SetUp calls it first and returns when
  // IsSkipped() or HasFatalFailure().
  void SetUp() override;

  // For a fixture's SetUp: starts the case's own stand-in as standin_.
  void startStandin(const std::string& auth, const std::vector<std::string>& options = {});

  // The settings of a run against the shared server and the stand-in; the
  // passwords travel in the environment and the URL, where a careless
  // program could echo them. A rebuild takes the suite's own lock file.
  static Environment runEnvironment(const Standin& standin);
  // The same against any cluster, given the URL the program is given.
  static Environment runEnvironment(const std::string& clusterUrl);

  static inline MariaDbServer* db_ = nullptr;
  static inline std::filesystem::path work_;
  std::unique_ptr<Standin> standin_;  // set by startStandin

 private:
  static inline bool ready_ = false;
  static inline std::string loadError_;
};

}  // namespace suggest::testing
