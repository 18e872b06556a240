#include "pipeline/mysql_pool.h"

#include <mysql.h>
#include <mysqld_error.h>
#include <errmsg.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "support/page_release.h"

namespace suggest {

void QueryRows::releaseToSystem() {
  releasePages(bytes_.data(), bytes_.capacity());
  releasePages(ends_.data(), ends_.capacity() * sizeof(uint32_t));
  std::string().swap(bytes_);
  std::vector<uint32_t>().swap(ends_);
}

void QueryRows::reserve(const ResultRoom& room) {
  bytes_.reserve(room.bytes);
  ends_.reserve(room.cells);
}

bool QueryRows::appendRow(const char* const* cells, const unsigned long* sizes) {
  const size_t width = names_.size();
  size_t total = bytes_.size();
  for (size_t i = 0; i < width; ++i) total += cells[i] != nullptr ? sizes[i] : 0;
  if (total >= kNullCell) return false;
  if (ends_.capacity() == 0) {
    // Room for a few hundred rows at once, spared the first small growths.
    ends_.reserve(width * 256);
    bytes_.reserve(16 * 1024);
  }
  for (size_t i = 0; i < width; ++i) {
    if (cells[i] != nullptr) bytes_.append(cells[i], sizes[i]);
    ends_.push_back(static_cast<uint32_t>(bytes_.size()) | (cells[i] != nullptr ? 0 : kNullCell));
  }
  return true;
}

namespace {

enum class IntParse { kOk, kSyntax, kRange };

IntParse parseInt64Into(std::string_view text, int64_t& out) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return IntParse::kSyntax;
  // Accumulate as a negative number so that the smallest value fits; the
  // bound is checked by comparison, without a division per digit.
  constexpr int64_t kMin = INT64_MIN;
  constexpr int64_t kMinTenth = kMin / 10;             // -922337203685477580
  constexpr int kMinLastDigit = -static_cast<int>(kMin % 10);  // 8
  int64_t value = 0;
  if (text.size() - i <= 18) {
    // Up to 18 digits cannot leave the range: no bound to check.
    for (; i < text.size(); ++i) {
      const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
      if (digit > 9) return IntParse::kSyntax;
      value = value * 10 - static_cast<int64_t>(digit);
    }
    out = negative ? value : -value;
    return IntParse::kOk;
  }
  bool overflow = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return IntParse::kSyntax;
    int digit = c - '0';
    if (value < kMinTenth || (value == kMinTenth && digit > kMinLastDigit)) overflow = true;  // keep scanning for bad syntax
    if (!overflow) value = value * 10 - digit;
  }
  if (overflow || (!negative && value == kMin)) return IntParse::kRange;
  out = negative ? value : -value;
  return IntParse::kOk;
}

}  // namespace

bool tryParseInt64(std::string_view text, int64_t& value) { return parseInt64Into(text, value) == IntParse::kOk; }

Result<int64_t> parseInt64(std::string_view text) {
  int64_t value = 0;
  switch (parseInt64Into(text, value)) {
    case IntParse::kOk:
      return value;
    case IntParse::kSyntax:
      return Error("invalid syntax", ErrorKind::kParse);
    case IntParse::kRange:
      break;
  }
  return Error("value out of range", ErrorKind::kParse);
}

Result<std::optional<int64_t>> parseInt64Column(const QueryRows& rows, size_t row,
                                                size_t column, bool allowNull) {
  std::optional<std::string_view> cell = rows.cell(row, column);
  if (!cell) {
    if (allowNull) return std::optional<int64_t>();
    return Error(fmt::format("column {} ({}): NULL where an integer is required", column,
                             rows.columnName(column)),
                 ErrorKind::kParse);
  }
  Result<int64_t> value = parseInt64(*cell);
  if (!value) {
    return value.error().wrap(fmt::format("column {} ({}): converting \"{}\" to a 64-bit integer",
                                          column, rows.columnName(column), *cell));
  }
  return std::optional<int64_t>(*value);
}

namespace {

constexpr size_t kMaxIdle = 2;

// TLS or no connection: the server's certificate must verify against the CA
// file and name the host connected to.
void requireVerifiedTls(MYSQL* conn, const std::string& caFile) {
  my_bool on = 1;
  mysql_options(conn, MYSQL_OPT_SSL_CA, caFile.c_str());
  mysql_options(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
  mysql_options(conn, MYSQL_OPT_SSL_ENFORCE, &on);
}

Error mysqlError(MYSQL* conn) {
  return Error(fmt::format("Error {} ({}): {}", mysql_errno(conn), mysql_sqlstate(conn),
                           mysql_error(conn)),
               ErrorKind::kDatabase);
}

// A failed connection, named as the source asks (see MysqlDataSource::label).
Error connectionError(const MysqlDataSource& source, const Error& error) {
  if (source.label.empty()) return error;
  const bool ipv6 = source.host.find(':') != std::string::npos;
  std::string phrase = ipv6 ? fmt::format("{} [{}]:{}", source.label, source.host, source.port)
                            : fmt::format("{} {}:{}", source.label, source.host, source.port);
  if (!source.addressSetBy.empty()) phrase += fmt::format(" ({})", source.addressSetBy);
  return error.wrap(phrase);
}

// Client-side errors (2000 and up) leave the connection in no state to reuse.
bool connectionUnusable(unsigned int code) { return code >= 2000; }

// An idle connection has nothing to read; a readable or hung-up socket means
// the server closed it (or sent an error packet before closing).
bool idleConnectionLooksAlive(MYSQL* conn) {
  pollfd p{};
  p.fd = static_cast<int>(mysql_get_socket(conn));
  p.events = POLLIN;
  if (p.fd < 0) return false;
  return poll(&p, 1, 0) == 0;
}

void initLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// How one attempt of a query ended.
enum class Outcome { kDone, kBrokenBeforeSend };

class Pool final : public MysqlPool {
 public:
  Pool(MysqlDataSource source, int cap) : source_(std::move(source)), cap_(cap) {}
  ~Pool() override { close(); }

  using MysqlPool::query;
  Result<QueryRows> query(std::string_view sql, const ResultRoom& room) override {
    // Twice on a pooled or new connection, then once on a new one.
    for (int attempt = 0;; ++attempt) {
      bool forceNew = attempt == 2;
      Result<MYSQL*> conn = acquire(forceNew);
      if (!conn) return conn.error();
      Outcome outcome = Outcome::kDone;
      bool unusable = false;
      Result<QueryRows> rows = Error("", ErrorKind::kDatabase);
      try {
        rows = run(*conn, sql, room, outcome, unusable);
      } catch (const std::exception& e) {  // out of memory while storing the rows
        release(*conn, /*unusable=*/true);
        return Error(fmt::format("reading the result: {}", e.what()), ErrorKind::kDatabase);
      }
      release(*conn, unusable);
      if (outcome == Outcome::kBrokenBeforeSend && attempt < 2) continue;
      return rows;
    }
  }

  int openConnections() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return open_;
  }
  int effectiveCap() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return cap_;
  }

  void close() override {
    std::vector<MYSQL*> idle;
    {
      std::lock_guard<std::mutex> lock(mu_);
      idle.swap(idle_);
      open_ -= static_cast<int>(idle.size());
    }
    for (MYSQL* c : idle) mysql_close(c);
    cv_.notify_all();
  }

 private:
  // On failure, code is the client's or server's error number.
  Result<MYSQL*> connect(unsigned int& code) {
    MYSQL* conn = mysql_init(nullptr);
    if (conn == nullptr) return Error("Error: out of memory for a MySQL connection", ErrorKind::kDatabase);
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    my_bool off = 0;
    mysql_options(conn, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_options(conn, MYSQL_OPT_RECONNECT, &off);
    // A server must not be able to ask for the client's files. Connector/C
    // reads this option as an unsigned int, not a my_bool.
    const unsigned int noLocalInfile = 0;
    mysql_options(conn, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
    if (!source_.tlsCaFile.empty()) requireVerifiedTls(conn, source_.tlsCaFile);
    if (mysql_real_connect(conn, source_.host.c_str(), source_.user.c_str(),
                           source_.password.c_str(), source_.database.c_str(),
                           static_cast<unsigned int>(source_.port), nullptr, 0) == nullptr) {
      Error e = connectionError(source_, mysqlError(conn));
      code = mysql_errno(conn);
      mysql_close(conn);
      return e;
    }
    int on = 1;
    setsockopt(static_cast<int>(mysql_get_socket(conn)), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    return conn;
  }

  Result<MYSQL*> acquire(bool forceNew) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (!idle_.empty() && !forceNew) {
        MYSQL* conn = idle_.back();
        idle_.pop_back();
        lock.unlock();
        if (idleConnectionLooksAlive(conn)) return conn;
        mysql_close(conn);
        lock.lock();
        --open_;
        continue;
      }
      if (open_ < cap_) {
        ++open_;
        ++connecting_;
        lock.unlock();
        unsigned int code = 0;
        Result<MYSQL*> conn = connect(code);
        lock.lock();
        --connecting_;
        if (conn) return conn;
        --open_;
        cv_.notify_all();
        if (code == ER_CON_COUNT_ERROR) {
          int established = open_ - connecting_;
          if (established > 0) {
            // The server is full while we hold others: hold no more than
            // those from now on, and wait for one of them.
            cap_ = std::max(1, std::min(cap_, established));
            continue;
          }
          if (connecting_ > 0) {  // see whether those get in before giving up
            ++waiters_;
            cv_.wait(lock);
            --waiters_;
            continue;
          }
        }
        return conn.error();
      }
      if (forceNew && !idle_.empty()) {  // make room for the new one
        MYSQL* conn = idle_.back();
        idle_.pop_back();
        --open_;
        lock.unlock();
        mysql_close(conn);
        lock.lock();
        continue;
      }
      ++waiters_;
      cv_.wait(lock);
      --waiters_;
    }
  }

  void release(MYSQL* conn, bool unusable) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!unusable && (waiters_ > 0 || idle_.size() < kMaxIdle)) {
      idle_.push_back(conn);
      lock.unlock();
      cv_.notify_one();
      return;
    }
    --open_;
    lock.unlock();
    cv_.notify_one();
    mysql_close(conn);
  }

  static Result<QueryRows> run(MYSQL* conn, std::string_view sql, const ResultRoom& room,
                               Outcome& outcome, bool& unusable) {
    if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
      unsigned int code = mysql_errno(conn);
      unusable = connectionUnusable(code);
      // The client reports "gone" when the statement could not be written.
      if (code == CR_SERVER_GONE_ERROR) outcome = Outcome::kBrokenBeforeSend;
      return mysqlError(conn);
    }
    // The rows are copied out as they arrive: one buffer for the whole
    // result, instead of the client's own copy with a pointer per cell.
    MYSQL_RES* res = mysql_use_result(conn);
    if (res == nullptr) {
      unsigned int code = mysql_errno(conn);
      if (code == 0) return QueryRows();
      unusable = connectionUnusable(code);
      return mysqlError(conn);
    }
    std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> result(res, mysql_free_result);
    unsigned int width = mysql_num_fields(res);
    std::vector<std::string> names;
    names.reserve(width);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    for (unsigned int i = 0; i < width; ++i) names.emplace_back(fields[i].name, fields[i].name_length);
    QueryRows rows(std::move(names));
    rows.reserve(room);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      if (!rows.appendRow(row, mysql_fetch_lengths(res))) {
        unusable = true;  // the rest of the result is still on its way
        return Error("the query's result passes 2 GiB", ErrorKind::kDatabase);
      }
    }
    // A connection lost while the rows arrive ends them like the last row
    // does: the error number tells the two apart.
    if (unsigned int code = mysql_errno(conn); code != 0) {
      unusable = connectionUnusable(code);
      return mysqlError(conn);
    }
    return rows;
  }

  const MysqlDataSource source_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<MYSQL*> idle_;
  int open_ = 0;        // connected or connecting
  int connecting_ = 0;
  int cap_;
  int waiters_ = 0;
};

}  // namespace

Result<std::unique_ptr<MysqlPool>> openMysqlPool(const MysqlDataSource& source,
                                                 int maxConnections) {
  auto invalid = [](std::string_view what) {
    return Error(fmt::format("invalid MySQL data source: {}", what), ErrorKind::kDatabase);
  };
  if (source.host.empty()) return invalid("the host is empty");
  if (source.port <= 0 || source.port > 65535) return invalid(fmt::format("port {} is out of range", source.port));
  if (source.user.empty()) return invalid("the user is empty");
  if (source.database.empty()) return invalid("the database is empty");
  if (maxConnections < 1) return invalid("the connection cap must be at least 1");
  initLibraryOnce();
  return std::unique_ptr<MysqlPool>(std::make_unique<Pool>(source, maxConnections));
}

}  // namespace suggest
