#include "pipeline/statistics_source.h"

#include <fmt/format.h>

#include "support/console.h"

namespace suggest {

namespace {

constexpr size_t kStatColumns = 9;

// Reads a nullable integer column; false (with the error set) when it fails.
bool readCount(const QueryRows& rows, size_t row, size_t column, NullInt64& out,
               std::optional<Error>& error) {
  Result<std::optional<int64_t>> v = parseInt64Column(rows, row, column, /*allowNull=*/true);
  if (!v) {
    error = v.error();
    return false;
  }
  if (v->has_value()) out = {**v, true};
  return true;
}

}  // namespace

Result<StatsSize> queryInfo(MysqlPool& pool) {
  Result<QueryRows> rows = pool.query("select count(*),max(id) from app_search_keyword_year_week_p_day");
  if (!rows) return rows.error();
  if (rows->rowCount() > 0 && rows->columnCount() != 2) {
    return Error(fmt::format("the row has {} columns, the read expects 2", rows->columnCount()),
                 ErrorKind::kParse);
  }
  StatsSize size;
  for (size_t r = 0; r < rows->rowCount(); ++r) {
    Result<std::optional<int64_t>> count = parseInt64Column(*rows, r, 0, /*allowNull=*/false);
    if (!count) return count.error();
    Result<std::optional<int64_t>> maxId = parseInt64Column(*rows, r, 1, /*allowNull=*/false);
    if (!maxId) return maxId.error();
    size = {**count, **maxId};
    writeStdout(fmt::format("count={},maxId={}\n", size.count, size.maxId));
  }
  return size;
}

namespace {

// Back to the fresh values, keeping the strings' buffers.
void resetRead(KeywordStatRead& read) {
  KeywordStatRow& row = read.row;
  row.id = 0;
  row.keyword.value.clear();
  row.keyword.valid = false;
  for (NullInt64* c : {&row.year_pv, &row.year_product_click_count, &row.year_add_cart_count,
                       &row.week_pv, &row.week_product_click_count, &row.week_add_cart_count}) {
    *c = NullInt64{};
  }
  row.p_day.clear();
  read.readError.reset();
}

}  // namespace

void readKeywordStatRow(const QueryRows& rows, size_t r, KeywordStatRead& read) {
  resetRead(read);
  KeywordStatRow& row = read.row;
  if (rows.columnCount() != kStatColumns) {
    read.readError = Error(fmt::format("the row has {} columns, the read expects {}",
                                       rows.columnCount(), kStatColumns),
                           ErrorKind::kParse);
    return;
  }
  Result<std::optional<int64_t>> id = parseInt64Column(rows, r, 0, /*allowNull=*/false);
  if (!id) {
    read.readError = id.error();
    return;
  }
  row.id = **id;
  if (std::optional<std::string_view> keyword = rows.cell(r, 1)) {
    row.keyword.value.assign(keyword->data(), keyword->size());
    row.keyword.valid = true;
  }
  NullInt64* counts[] = {&row.year_pv, &row.year_product_click_count, &row.year_add_cart_count,
                         &row.week_pv, &row.week_product_click_count, &row.week_add_cart_count};
  for (size_t i = 0; i < 6; ++i) {
    if (!readCount(rows, r, 2 + i, *counts[i], read.readError)) return;
  }
  std::optional<std::string_view> pDay = rows.cell(r, 8);
  if (!pDay) {
    read.readError = Error(fmt::format("column 8 ({}): NULL where a text is required", rows.columnName(8)),
                           ErrorKind::kParse);
    return;
  }
  row.p_day.assign(pDay->data(), pDay->size());
}

KeywordStatRead readKeywordStatRow(const QueryRows& rows, size_t r) {
  KeywordStatRead read;
  readKeywordStatRow(rows, r, read);
  return read;
}

Result<QueryRows> queryChunkRows(MysqlPool& pool, int64_t idFlag) {
  std::string sql = fmt::format(
      "select * from app_search_keyword_year_week_p_day where id >= {} limit {}", idFlag, kChunkSize);
  return pool.query(sql);
}

Result<std::vector<KeywordStatRead>> queryChunk(MysqlPool& pool, int64_t idFlag) {
  Result<QueryRows> rows = queryChunkRows(pool, idFlag);
  if (!rows) return rows.error();
  std::vector<KeywordStatRead> reads;
  reads.reserve(rows->rowCount());
  for (size_t r = 0; r < rows->rowCount(); ++r) reads.push_back(readKeywordStatRow(*rows, r));
  return reads;
}

}  // namespace suggest
