#include "pipeline/statistics_source.h"

#include <fmt/format.h>

#include <atomic>

#include "support/console.h"

namespace suggest {

namespace {

constexpr size_t kStatColumns = 9;

// Reads a nullable integer column; false (with the error set) when it fails.
// Only a cell that does not parse goes the long way, for its error text.
bool readCount(const QueryRows& rows, size_t row, size_t column, NullInt64& out,
               std::optional<Error>& error) {
  const std::optional<std::string_view> cell = rows.cell(row, column);
  if (!cell) return true;
  if (tryParseInt64(*cell, out.value)) {
    out.valid = true;
    return true;
  }
  error = parseInt64Column(rows, row, column, /*allowNull=*/true).error();  // fails there too
  return false;
}

// The room of the largest chunk read so far in this process, which the next
// chunk's rows get at once, with a sixteenth more for a chunk of longer
// keywords: chunks are alike in size, and rows that grew by doubling would
// hold up to twice their bytes, for as long as their chunk is worked on.
class ChunkRoom {
 public:
  ResultRoom next() const {
    const size_t bytes = bytes_.load(std::memory_order_relaxed);
    return ResultRoom{bytes + bytes / 16, cells_.load(std::memory_order_relaxed)};
  }
  void note(const ResultRoom& read) {
    raise(bytes_, read.bytes);
    raise(cells_, read.cells);
  }

 private:
  static void raise(std::atomic<size_t>& largest, size_t value) {
    size_t seen = largest.load(std::memory_order_relaxed);
    while (value > seen && !largest.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
  }
  std::atomic<size_t> bytes_{0};
  std::atomic<size_t> cells_{0};
};

ChunkRoom chunkRoom;

}  // namespace

Result<std::optional<StatsSize>> readStatsSize(MysqlPool& pool) {
  Result<QueryRows> rows = pool.query("select count(*),max(id) from app_search_keyword_year_week_p_day");
  if (!rows) return rows.error().wrap("counting the statistics table");
  if (rows->rowCount() > 0 && rows->columnCount() != 2) {
    return Error(fmt::format("the row has {} columns, the read expects 2", rows->columnCount()),
                 ErrorKind::kParse);
  }
  std::optional<StatsSize> size;
  for (size_t r = 0; r < rows->rowCount(); ++r) {
    Result<std::optional<int64_t>> count = parseInt64Column(*rows, r, 0, /*allowNull=*/false);
    if (!count) return count.error();
    Result<std::optional<int64_t>> maxId = parseInt64Column(*rows, r, 1, /*allowNull=*/false);
    if (!maxId) return maxId.error();
    size = StatsSize{**count, **maxId};
  }
  return size;
}

void printStatsSize(const StatsSize& size) {
  writeStdout(fmt::format("count={},maxId={}\n", size.count, size.maxId));
}

Result<StatsSize> queryInfo(MysqlPool& pool) {
  Result<std::optional<StatsSize>> size = readStatsSize(pool);
  if (!size) return size.error();
  if (!size->has_value()) return StatsSize{};
  printStatsSize(**size);
  return **size;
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
  const std::optional<std::string_view> idCell = rows.cell(r, 0);
  if (!idCell || !tryParseInt64(*idCell, row.id)) {
    row.id = 0;
    read.readError = parseInt64Column(rows, r, 0, /*allowNull=*/false).error();  // fails there too
    return;
  }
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
  Result<QueryRows> rows = pool.query(sql, chunkRoom.next());
  if (rows.ok()) chunkRoom.note(rows->room());
  return rows;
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
