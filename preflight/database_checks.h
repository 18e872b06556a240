// Preflight checks of the two databases: each login, the statistics table
// with its nine columns in order and of the kinds the chunk query reads and
// its row count, and the ERP's brand and category tables. They only read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/mysql_pool.h"
#include "preflight/check_line.h"

namespace suggest {

// "warehouse login" and "statistics table": its columns, then the run's count
// query and the rows it counts (a warning at or below the run's size guard).
std::vector<CheckLine> checkWarehouse(const MysqlDataSource& source);

// "ERP login" and "ERP tables".
std::vector<CheckLine> checkErp(const MysqlDataSource& source);

// A column of the table as information_schema describes it.
struct TableColumn {
  std::string name;
  std::string dataType;  // DATA_TYPE: "bigint", "varchar", ...
};

// Nothing when the columns are the nine the chunk query reads by position,
// in order, of fitting types; else the first difference.
std::string statisticsColumnsProblem(const std::vector<TableColumn>& columns);

// The same judgement on the table that pool's login database holds, as a run
// makes it before it reads a chunk: an error naming the table and the first
// difference, or why the columns could not be read. database only names the
// table in the error.
Status checkStatisticsTable(MysqlPool& pool, std::string_view database);

}  // namespace suggest
