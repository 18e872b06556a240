// The keyword statistics of the warehouse table
// app_search_keyword_year_week_p_day: the size query that decides how the
// table is split, and the chunk query that reads one share of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/mysql_pool.h"
#include "support/error.h"

namespace suggest {

inline constexpr int64_t kChunkSize = 10000;

// The size guard: a run reads the table, and indexes anything, only when it
// holds more than this many rows.
inline constexpr int64_t kMinTableRows = 1000000;

// An integer column that may be NULL; value is 0 when !valid.
struct NullInt64 {
  int64_t value = 0;
  bool valid = false;
};

// A text column that may be NULL; value is empty when !valid.
struct NullString {
  std::string value;
  bool valid = false;
};

// One row of the table as read, fields in column order.
struct KeywordStatRow {
  int64_t id = 0;
  NullString keyword;
  NullInt64 year_pv;
  NullInt64 year_product_click_count;
  NullInt64 year_add_cart_count;
  NullInt64 week_pv;
  NullInt64 week_product_click_count;
  NullInt64 week_add_cart_count;
  std::string p_day;
};

// A row with the error of its read, if any. The read stops at the first
// column that fails; that column and the later ones keep their fresh values.
struct KeywordStatRead {
  KeywordStatRow row;
  std::optional<Error> readError;
};

struct StatsSize {
  int64_t count = 0;
  int64_t maxId = 0;
};

// Sends the size query and prints "count=%d,maxId=%d\n" for each result row.
// An empty table fails: its max(id) is NULL; a query that fails gives
// "counting the statistics table: <the server's text>". The caller stops the
// run on error.
Result<StatsSize> queryInfo(MysqlPool& pool);

// queryInfo in two steps, for a caller that runs the query while it does
// other work and prints its line in its place: the query (nullopt when it
// gave no row), then the line "count=...,maxId=...".
Result<std::optional<StatsSize>> readStatsSize(MysqlPool& pool);
void printStatsSize(const StatsSize& size);

// Reads at most 10,000 rows whose id is at least idFlag, in the server's
// order. A failure of the query or of the fetch is an error of the chunk.
Result<std::vector<KeywordStatRead>> queryChunk(MysqlPool& pool, int64_t idFlag);

// The same rows as the server sent them, to be read one at a time with
// readKeywordStatRow: a chunk task holds only the server's bytes, not a
// second copy of every row.
Result<QueryRows> queryChunkRows(MysqlPool& pool, int64_t idFlag);

// Reads one result row into a fresh KeywordStatRow (exposed for tests).
KeywordStatRead readKeywordStatRow(const QueryRows& rows, size_t row);

// The same into `into`, which is reset first; its strings keep their
// capacity, so reading a chunk row by row allocates almost nothing.
void readKeywordStatRow(const QueryRows& rows, size_t row, KeywordStatRead& into);

}  // namespace suggest
