// A pool of MySQL connections safe for concurrent use, and the whole result of
// one plain-text query.
//
// Every connection logs in over TCP with the database selected and announces
// utf8mb4 (collation 45, utf8mb4_general_ci) in its login packet; nothing is
// sent after login. No TLS, no connect, read or write time-outs, TCP
// keep-alive on (TLS only when the data source names a CA file). Queries go
// out in the text protocol without parameters.
//
// The pool opens at most maxConnections connections; a query waits for a free
// one. When the server refuses a new connection with "Too many connections"
// while the pool already holds others, the pool lowers its own cap to what it
// holds and waits for one of them to come back, so a server that accepts
// fewer connections than the cap slows the callers down instead of failing
// them. At most 2 idle connections are kept.
//
// A pooled connection is checked before reuse by peeking at its socket
// without blocking: a closed or unexpectedly readable socket means the server
// dropped it, and it is closed instead of used. A query whose connection
// proves broken before its statement went out is attempted up to three
// times: twice on a pooled or new connection, then once on a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace suggest {

// Where a MySQL database is and how to log in to it.
struct MysqlDataSource {
  std::string host;
  int port = 3306;
  std::string user, password, database;
  // When set: TLS is required, and the server's certificate must verify
  // against this PEM bundle and name the host. Empty: no TLS.
  std::string tlsCaFile;
  // How a failed connection names the source, so that its error says what to
  // change. With the label "warehouse" and addressSetBy
  // "SUGGEST_WAREHOUSE_HOST, SUGGEST_WAREHOUSE_PORT":
  //   warehouse 127.0.0.1:3307 (SUGGEST_WAREHOUSE_HOST, SUGGEST_WAREHOUSE_PORT): Error 2002 (HY000): Can't connect ...
  // Without a label the error alone. Errors of queries on a connection that
  // was made are never labelled.
  std::string label;
  std::string addressSetBy;
};

// The room a result is expected to take, reserved before its first row
// arrives. Rows read without it grow by doubling: their buffers then hold up
// to twice their bytes, and each growth holds the old buffer and the new one
// at once.
struct ResultRoom {
  size_t bytes = 0;  // of all cells
  size_t cells = 0;  // rows times columns
};

// The whole result of a query, held after its connection went back to the
// pool. Cells are NULL (nullopt) or the server's bytes, all of them in one
// buffer: a row costs its bytes and four more per cell.
class QueryRows {
 public:
  QueryRows() = default;
  explicit QueryRows(std::vector<std::string> columnNames) : names_(std::move(columnNames)) {}

  // Makes room for cells of this many bytes in all, before the first row.
  void reserve(const ResultRoom& room);
  // Adds one row of columnCount() cells; a null pointer is a NULL cell.
  // False, and nothing added, when the cells' bytes would pass 2 GiB.
  bool appendRow(const char* const* cells, const unsigned long* sizes);

  size_t columnCount() const { return names_.size(); }
  size_t rowCount() const { return names_.empty() ? 0 : ends_.size() / names_.size(); }
  const std::string& columnName(size_t column) const { return names_[column]; }
  // The memory the cells take.
  size_t bytesHeld() const { return bytes_.capacity() + ends_.capacity() * sizeof(uint32_t); }
  // The room these rows take, cells and bytes, without the unused capacity.
  ResultRoom room() const { return ResultRoom{bytes_.size(), ends_.size()}; }
  // Frees the cells, their pages given back to the system at once, and
  // leaves no row. For rows read on another thread: the allocator keeps
  // what is freed for the thread that allocated it, and rows read early, on
  // threads that read nothing more, would stay resident after their chunk.
  void releaseToSystem();
  std::optional<std::string_view> cell(size_t row, size_t column) const {
    const size_t i = row * names_.size() + column;
    const uint32_t end = ends_[i];
    if ((end & kNullCell) != 0) return std::nullopt;
    const uint32_t begin = i == 0 ? 0 : ends_[i - 1] & ~kNullCell;
    return std::string_view(bytes_.data() + begin, end - begin);
  }

 private:
  // Set in a NULL cell's end, whose offset is then that of the cell before.
  static constexpr uint32_t kNullCell = uint32_t{1} << 31;

  std::vector<std::string> names_;
  std::string bytes_;
  std::vector<uint32_t> ends_;  // per cell, where its bytes end in bytes_
};

// Parses an optionally signed decimal text that fits in 64 bits; the error
// reason is "invalid syntax" or "value out of range".
Result<int64_t> parseInt64(std::string_view text);

// The same without the error: true with the value set, or false. The
// fast path of a column read; the error comes from parseInt64Column.
bool tryParseInt64(std::string_view text, int64_t& value);

// Reads an integer cell. A NULL cell gives nullopt when allowNull, else an
// error. Errors name the column's position, its name and the reason:
//   column 5 (week_pv): converting "12.5" to a 64-bit integer: invalid syntax
//   column 1 (max(id)): NULL where an integer is required
Result<std::optional<int64_t>> parseInt64Column(const QueryRows& rows, size_t row,
                                                size_t column, bool allowNull);

class MysqlPool {
 public:
  virtual ~MysqlPool() = default;

  // Sends sql and reads its whole result; the connection goes back to the
  // pool before this returns. A statement without a result gives no columns.
  // The rows are given `room` before the first of them arrives.
  virtual Result<QueryRows> query(std::string_view sql, const ResultRoom& room) = 0;
  Result<QueryRows> query(std::string_view sql) { return query(sql, ResultRoom{}); }

  // Connections open now, and the cap in force (lowered when the server
  // refused connections for being full).
  virtual int openConnections() const = 0;
  virtual int effectiveCap() const = 0;

  // Closes the idle connections; queries still running keep theirs until they
  // end, and later queries open new ones.
  virtual void close() = 0;
};

// Checks the form of the data source; connects on the first query.
Result<std::unique_ptr<MysqlPool>> openMysqlPool(const MysqlDataSource& source,
                                                 int maxConnections);

}  // namespace suggest
