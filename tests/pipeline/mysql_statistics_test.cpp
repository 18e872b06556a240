#include "pipeline/statistics_source.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "tests/support/mariadb_server.h"

namespace suggest {
namespace {

using testing::MariaDbServer;

// The table as the warehouse has it; the counts are texts here so that rows
// can hold what a damaged table might.
const char* const kCreateTable =
    "drop table if exists app_search_keyword_year_week_p_day;"
    "create table app_search_keyword_year_week_p_day ("
    " id bigint primary key, keyword varchar(255) null,"
    " year_pv varchar(32) null, year_product_click_count varchar(32) null,"
    " year_add_cart_count varchar(32) null, week_pv varchar(32) null,"
    " week_product_click_count varchar(32) null, week_add_cart_count varchar(32) null,"
    " p_day varchar(16) null) character set utf8mb4;";

class StatisticsSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = MariaDbServer::shared();
    ASSERT_NE(server_, nullptr);
    ASSERT_TRUE(server_->run(kCreateTable).ok());
    Result<std::unique_ptr<MysqlPool>> pool = openMysqlPool(server_->dataSource(), 4);
    ASSERT_TRUE(pool.ok()) << pool.error().text();
    pool_ = std::move(pool.value());
  }

  void sql(const std::string& text) {
    Result<std::string> r = server_->run(text);
    ASSERT_TRUE(r.ok()) << r.error().text();
  }

  // Rows id first..last with keyword "kw<id>" and small counts.
  void insertRange(int64_t first, int64_t last) {
    sql("insert into app_search_keyword_year_week_p_day select seq, concat('kw', seq), "
        "'10', '5', '1', '2', '1', '0', '2024-06-01' from seq_" + std::to_string(first) + "_to_" +
        std::to_string(last));
  }

  std::map<int64_t, KeywordStatRead> chunkById(int64_t idFlag) {
    Result<std::vector<KeywordStatRead>> rows = queryChunk(*pool_, idFlag);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    std::map<int64_t, KeywordStatRead> byId;
    if (rows.ok()) {
      for (KeywordStatRead& r : *rows) byId[r.row.id] = std::move(r);
    }
    return byId;
  }

  MariaDbServer* server_ = nullptr;
  std::unique_ptr<MysqlPool> pool_;
};

TEST_F(StatisticsSourceTest, QueryInfoPrintsTheCountLine) {
  insertRange(1, 999);
  sql("insert into app_search_keyword_year_week_p_day (id, p_day) values (123456, 'x')");
  ::testing::internal::CaptureStdout();
  Result<StatsSize> size = queryInfo(*pool_);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(size.ok()) << size.error().text();
  EXPECT_EQ(size->count, 1000);
  EXPECT_EQ(size->maxId, 123456);
  EXPECT_EQ(out, "count=1000,maxId=123456\n");
}

TEST_F(StatisticsSourceTest, QueryInfoFailsOnAnEmptyTableAndAMissingOne) {
  ::testing::internal::CaptureStdout();
  Result<StatsSize> empty = queryInfo(*pool_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(), "column 1 (max(id)): NULL where an integer is required");

  sql("drop table app_search_keyword_year_week_p_day");
  Result<StatsSize> missing = queryInfo(*pool_);
  ASSERT_FALSE(missing.ok());
  // The server's text alone would not say which query failed.
  EXPECT_EQ(missing.error().text().rfind("counting the statistics table: ", 0), 0u) << missing.error().text();
  EXPECT_NE(missing.error().text().find("app_search_keyword_year_week_p_day' doesn't exist"),
            std::string::npos)
      << missing.error().text();
}

TEST_F(StatisticsSourceTest, ReadsEachColumnByItsRule) {
  sql("insert into app_search_keyword_year_week_p_day values"
      " (1, 'GUCCI  包包', '500', '-4', '+3', '2', '1', '0', '2024-06-01'),"
      " (2, 'kw', '7', '6', '5', '4', '3', '2', null),"
      " (3, 'kw', '7', '6', '5', '12.5', '3', '2', '2024-06-01'),"
      " (4, null, null, null, null, null, null, null, '2024-06-01'),"
      " (5, '', '3000000000', '0', '0', '0', '0', '0', ''),"
      " (6, 'kw', '99999999999999999999', '0', '0', '0', '0', '0', 'v'),"
      " (-3, 'negative', '1', '1', '1', '1', '1', '1', 'v')");
  std::map<int64_t, KeywordStatRead> rows = chunkById(0);
  ASSERT_EQ(rows.size(), 6u);  // the negative id is never read

  const KeywordStatRow& full = rows[1].row;
  EXPECT_FALSE(rows[1].readError);
  EXPECT_TRUE(full.keyword.valid);
  EXPECT_EQ(full.keyword.value, "GUCCI  \xE5\x8C\x85\xE5\x8C\x85");  // UTF-8 bytes as stored
  EXPECT_EQ(full.year_pv.value, 500);
  EXPECT_EQ(full.year_product_click_count.value, -4);
  EXPECT_EQ(full.year_add_cart_count.value, 3);
  EXPECT_EQ(full.week_add_cart_count.value, 0);
  EXPECT_TRUE(full.week_add_cart_count.valid);
  EXPECT_EQ(full.p_day, "2024-06-01");

  ASSERT_TRUE(rows[2].readError);
  EXPECT_EQ(rows[2].readError->text(), "column 8 (p_day): NULL where a text is required");
  EXPECT_EQ(rows[2].row.keyword.value, "kw");
  EXPECT_EQ(rows[2].row.week_add_cart_count.value, 2);
  EXPECT_EQ(rows[2].row.p_day, "");

  ASSERT_TRUE(rows[3].readError);
  EXPECT_EQ(rows[3].readError->text(),
            "column 5 (week_pv): converting \"12.5\" to a 64-bit integer: invalid syntax");
  EXPECT_EQ(rows[3].row.year_add_cart_count.value, 5);
  EXPECT_FALSE(rows[3].row.week_pv.valid);
  EXPECT_EQ(rows[3].row.week_pv.value, 0);
  EXPECT_EQ(rows[3].row.week_product_click_count.value, 0);
  EXPECT_EQ(rows[3].row.week_add_cart_count.value, 0);
  EXPECT_EQ(rows[3].row.p_day, "");

  EXPECT_FALSE(rows[4].readError);
  EXPECT_FALSE(rows[4].row.keyword.valid);
  EXPECT_FALSE(rows[4].row.year_pv.valid);
  EXPECT_FALSE(rows[4].row.week_add_cart_count.valid);
  EXPECT_EQ(rows[4].row.p_day, "2024-06-01");

  EXPECT_FALSE(rows[5].readError);
  EXPECT_TRUE(rows[5].row.keyword.valid);  // empty, but present
  EXPECT_EQ(rows[5].row.year_pv.value, 3000000000);

  ASSERT_TRUE(rows[6].readError);
  EXPECT_EQ(rows[6].readError->text(),
            "column 2 (year_pv): converting \"99999999999999999999\" to a 64-bit integer: value out of range");
}

// Chunks take 10,000 rows from their first id on; over a gap in the ids a
// chunk reaches into the next one's range.
TEST_F(StatisticsSourceTest, ChunksOverlapWhereIdsHaveGaps) {
  insertRange(1, 10000);
  insertRange(20001, 35000);
  struct Expect {
    int64_t idFlag;
    size_t rows;
    int64_t lowest, highest;
  };
  const Expect cases[] = {
      {0, 10000, 1, 10000},
      {10000, 10000, 10000, 29999},
      {20000, 10000, 20001, 30000},
      {30000, 5001, 30000, 35000},
      {40000, 0, 0, 0},
  };
  for (const Expect& c : cases) {
    std::map<int64_t, KeywordStatRead> rows = chunkById(c.idFlag);
    ASSERT_EQ(rows.size(), c.rows) << c.idFlag;
    if (c.rows == 0) continue;
    EXPECT_EQ(rows.begin()->first, c.lowest) << c.idFlag;
    EXPECT_EQ(rows.rbegin()->first, c.highest) << c.idFlag;
    EXPECT_EQ(rows.begin()->second.row.keyword.value, "kw" + std::to_string(c.lowest));
  }
}

TEST_F(StatisticsSourceTest, ARowOfAnotherWidthFailsWhole) {
  sql("alter table app_search_keyword_year_week_p_day drop column week_add_cart_count;"
      "insert into app_search_keyword_year_week_p_day values (1, 'kw', '1', '1', '1', '1', '1', 'v')");
  std::map<int64_t, KeywordStatRead> rows = chunkById(0);
  ASSERT_EQ(rows.size(), 1u);
  const KeywordStatRead& read = rows.begin()->second;
  ASSERT_TRUE(read.readError);
  EXPECT_EQ(read.readError->text(), "the row has 8 columns, the read expects 9");
  EXPECT_EQ(read.row.id, 0);
  EXPECT_FALSE(read.row.keyword.valid);
}

}  // namespace
}  // namespace suggest
