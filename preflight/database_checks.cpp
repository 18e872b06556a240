#include "preflight/database_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "dictionaries/erp_loader.h"
#include "pipeline/statistics_source.h"

namespace suggest {
namespace {

constexpr std::string_view kStatisticsTable = "app_search_keyword_year_week_p_day";

enum class ColumnKind { kInteger, kText, kVersion };

struct ExpectedColumn {
  std::string_view name;
  ColumnKind kind;
};

// The chunk query reads these by position (select *).
constexpr std::array<ExpectedColumn, 9> kStatisticsColumns = {{
    {"id", ColumnKind::kInteger},
    {"keyword", ColumnKind::kText},
    {"year_pv", ColumnKind::kInteger},
    {"year_product_click_count", ColumnKind::kInteger},
    {"year_add_cart_count", ColumnKind::kInteger},
    {"week_pv", ColumnKind::kInteger},
    {"week_product_click_count", ColumnKind::kInteger},
    {"week_add_cart_count", ColumnKind::kInteger},
    {"p_day", ColumnKind::kVersion},
}};

bool isOneOf(const std::string& type, std::initializer_list<std::string_view> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Integer columns arrive as decimal text read into 64 bits; the keyword as
// UTF-8 text; the version is copied as the server's text, so a date serves too.
bool fits(ColumnKind kind, const std::string& type) {
  static const std::initializer_list<std::string_view> kTexts = {"char", "varchar",    "tinytext",
                                                                 "text", "mediumtext", "longtext"};
  switch (kind) {
    case ColumnKind::kInteger:
      return isOneOf(type, {"tinyint", "smallint", "mediumint", "int", "bigint"});
    case ColumnKind::kText:
      return isOneOf(type, kTexts);
    case ColumnKind::kVersion:
      return isOneOf(type, kTexts) || isOneOf(type, {"date", "datetime", "timestamp", "int", "bigint"});
  }
  return false;
}

std::string_view kindName(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kInteger:
      return "an integer type";
    case ColumnKind::kText:
      return "a text type";
    case ColumnKind::kVersion:
      return "a text, date or integer type";
  }
  return "";
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

std::string where(const MysqlDataSource& source) {
  return fmt::format("{}@{}:{}/{}", source.user, source.host, source.port, source.database);
}

// Opens a one-connection pool and logs in; the pool or the reason.
Result<std::unique_ptr<MysqlPool>> logIn(const MysqlDataSource& source) {
  auto pool = openMysqlPool(source, 1);
  if (!pool.ok()) return pool.error();
  if (auto rows = (*pool)->query("select 1"); !rows.ok()) return rows.error();
  return std::move(pool.value());
}

Result<std::vector<TableColumn>> readColumns(MysqlPool& pool) {
  auto rows =
      pool.query(fmt::format("select column_name, data_type from information_schema.columns"
                             " where table_schema = database() and table_name = '{}' order by ordinal_position",
                             kStatisticsTable));
  if (!rows.ok()) return rows.error();
  std::vector<TableColumn> columns;
  for (size_t row = 0; row < rows->rowCount(); ++row) {
    columns.push_back(
        {std::string(rows->cell(row, 0).value_or("")), lower(std::string(rows->cell(row, 1).value_or("")))});
  }
  return columns;
}

// The run's own count query, and its size guard: a table the run would stop
// at fails, one it would index nothing of is a warning.
CheckLine sizeLine(MysqlPool& pool, const std::string& table) {
  auto size = readStatsSize(pool);
  if (!size.ok()) {
    return CheckLine::fail("statistics table", fmt::format("{}: count query: {}", table, size.error().text()));
  }
  const int64_t rows = size->value_or(StatsSize{}).count;
  const std::string counted = fmt::format("{}, nine columns, {} {}", table, rows, rows == 1 ? "row" : "rows");
  if (rows <= kMinTableRows) {
    return CheckLine::warn("statistics table",
                           fmt::format("{}: a run indexes nothing unless the table holds more than {} rows", counted,
                                       kMinTableRows));
  }
  return CheckLine::pass("statistics table", counted);
}

}  // namespace

std::string statisticsColumnsProblem(const std::vector<TableColumn>& columns) {
  if (columns.empty()) return fmt::format("table {} not found", kStatisticsTable);
  for (size_t i = 0; i < std::min(columns.size(), kStatisticsColumns.size()); ++i) {
    const ExpectedColumn& expected = kStatisticsColumns[i];
    if (columns[i].name != expected.name) {
      return fmt::format("column {} is {}, expected {}", i, columns[i].name, expected.name);
    }
    if (!fits(expected.kind, columns[i].dataType)) {
      return fmt::format("column {} ({}) is {}, expected {}", i, expected.name, columns[i].dataType,
                         kindName(expected.kind));
    }
  }
  if (columns.size() != kStatisticsColumns.size()) {
    return fmt::format(
        "{} columns, expected the nine id, keyword, year_pv, year_product_click_count, "
        "year_add_cart_count, week_pv, week_product_click_count, week_add_cart_count, p_day",
        columns.size());
  }
  return std::string();
}

Status checkStatisticsTable(MysqlPool& pool, std::string_view database) {
  const std::string what = fmt::format("checking the statistics table {}.{}", database, kStatisticsTable);
  auto columns = readColumns(pool);
  if (!columns.ok()) return columns.error().wrap(what);
  if (std::string problem = statisticsColumnsProblem(*columns); !problem.empty()) {
    return Error(std::move(problem), ErrorKind::kDatabase).wrap(what);
  }
  return Status::Ok();
}

std::vector<CheckLine> checkWarehouse(const MysqlDataSource& source) {
  auto pool = logIn(source);
  if (!pool.ok()) {
    return {CheckLine::fail("warehouse login", pool.error().text()),
            CheckLine::fail("statistics table", "not checked: no warehouse login")};
  }
  std::vector<CheckLine> lines = {CheckLine::pass("warehouse login", where(source))};
  auto columns = readColumns(**pool);
  if (!columns.ok()) {
    lines.push_back(CheckLine::fail("statistics table", columns.error().text()));
  } else if (std::string problem = statisticsColumnsProblem(*columns); !problem.empty()) {
    lines.push_back(
        CheckLine::fail("statistics table", fmt::format("{}.{}: {}", source.database, kStatisticsTable, problem)));
  } else {
    lines.push_back(sizeLine(**pool, fmt::format("{}.{}", source.database, kStatisticsTable)));
  }
  (*pool)->close();
  return lines;
}

std::vector<CheckLine> checkErp(const MysqlDataSource& source) {
  auto pool = logIn(source);
  if (!pool.ok()) {
    return {CheckLine::fail("ERP login", pool.error().text()),
            CheckLine::fail("ERP tables", "not checked: no ERP login")};
  }
  std::vector<CheckLine> lines = {CheckLine::pass("ERP login", where(source))};
  // The loader's own queries, without their rows: the tables and every
  // column they name must be there.
  for (std::string_view query : {kBrandQuery, kCategoryQuery}) {
    if (auto rows = (*pool)->query(std::string(query) + " limit 0"); !rows.ok()) {
      lines.push_back(CheckLine::fail("ERP tables", rows.error().text()));
      (*pool)->close();
      return lines;
    }
  }
  lines.push_back(CheckLine::pass("ERP tables", "t_product_brand, t_product_category"));
  (*pool)->close();
  return lines;
}

}  // namespace suggest
