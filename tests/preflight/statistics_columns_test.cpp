// The statistics table's columns as the preflight check judges them: the
// nine the chunk query reads by position, in order, of types it can read.
#include <gtest/gtest.h>

#include "preflight/check_line.h"
#include "preflight/database_checks.h"

namespace suggest {
namespace {

std::vector<TableColumn> goodColumns() {
  return {{"id", "bigint"},
          {"keyword", "varchar"},
          {"year_pv", "bigint"},
          {"year_product_click_count", "int"},
          {"year_add_cart_count", "bigint"},
          {"week_pv", "bigint"},
          {"week_product_click_count", "smallint"},
          {"week_add_cart_count", "bigint"},
          {"p_day", "date"}};
}

TEST(StatisticsColumns, FirstDifferenceIsNamed) {
  struct Case {
    const char* what;
    std::function<void(std::vector<TableColumn>&)> change;
    const char* problem;  // "" passes
  } cases[] = {
      {"as the chunk query reads them", [](auto&) {}, ""},
      {"version as text", [](auto& c) { c[8].dataType = "varchar"; }, ""},
      {"no table", [](auto& c) { c.clear(); }, "table app_search_keyword_year_week_p_day not found"},
      {"renamed", [](auto& c) { c[2].name = "year_searches"; }, "column 2 is year_searches, expected year_pv"},
      {"swapped", [](auto& c) { std::swap(c[5], c[6]); }, "column 5 is week_product_click_count, expected week_pv"},
      {"fraction", [](auto& c) { c[3].dataType = "decimal"; },
       "column 3 (year_product_click_count) is decimal, expected an integer type"},
      {"keyword not text", [](auto& c) { c[1].dataType = "blob"; }, "column 1 (keyword) is blob, expected a text type"},
      {"one too many",
       [](auto& c) {
         c.push_back({"extra", "int"});
       },
       "10 columns, expected the nine id, keyword, year_pv, year_product_click_count, year_add_cart_count, "
       "week_pv, week_product_click_count, week_add_cart_count, p_day"},
      {"one missing", [](auto& c) { c.pop_back(); },
       "8 columns, expected the nine id, keyword, year_pv, year_product_click_count, year_add_cart_count, "
       "week_pv, week_product_click_count, week_add_cart_count, p_day"},
  };
  for (const Case& c : cases) {
    std::vector<TableColumn> columns = goodColumns();
    c.change(columns);
    EXPECT_EQ(statisticsColumnsProblem(columns), c.problem) << c.what;
  }
}

TEST(CheckLines, OkWithDetailAWarningOrTheReason) {
  EXPECT_EQ(formatCheckLine(CheckLine::pass("settings")), "settings: ok");
  EXPECT_EQ(formatCheckLine(CheckLine::pass("cluster", "Elasticsearch 6.8.23")), "cluster: ok (Elasticsearch 6.8.23)");
  EXPECT_EQ(formatCheckLine(CheckLine::warn("manual folder", "cannot list /x: No such file or directory")),
            "manual folder: warning: cannot list /x: No such file or directory");
  EXPECT_FALSE(CheckLine::warn("manual folder", "x").failed());
  EXPECT_TRUE(CheckLine::fail("sensitive folder", "x").failed());
  EXPECT_EQ(formatCheckLine(CheckLine::fail("manual folder", "cannot list /x: No such file or directory")),
            "manual folder: cannot list /x: No such file or directory");
}

}  // namespace
}  // namespace suggest
