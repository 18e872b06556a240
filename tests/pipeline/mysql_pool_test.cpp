#include "pipeline/mysql_pool.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/mariadb_server.h"

namespace suggest {
namespace {

using testing::MariaDbServer;

std::unique_ptr<MysqlPool> openPool(const MariaDbServer& server, int cap) {
  Result<std::unique_ptr<MysqlPool>> pool = openMysqlPool(server.dataSource(), cap);
  EXPECT_TRUE(pool.ok()) << pool.error().text();
  return pool ? std::move(pool.value()) : nullptr;
}

std::string firstCell(Result<QueryRows>& rows) {
  if (!rows.ok() || rows->rowCount() == 0) return "<none>";
  return std::string(rows->cell(0, 0).value_or("<NULL>"));
}

// Runs `threads` queries at once; returns how many failed.
int runConcurrently(MysqlPool& pool, int threads, const std::string& sql) {
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      Result<QueryRows> rows = pool.query(sql);
      if (!rows.ok()) {
        std::fprintf(stderr, "query failed: %s\n", rows.error().text().c_str());
        failures.fetch_add(1);
      }
    });
  }
  for (auto& w : workers) w.join();
  return failures.load();
}

// Connections the server holds for the pool's user, once it has settled.
int serverConnections(MariaDbServer& server, int expected) {
  int n = -1;
  for (int i = 0; i < 100; ++i) {
    Result<std::string> out =
        server.run("select count(*) from information_schema.processlist where user = 'suggest'");
    if (!out.ok()) return -1;
    n = std::stoi(*out);
    if (n == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return n;
}

// Splits a general log entry "[time]\t<spaces><id> <Command>\t<argument>"
// into the id and "<Command>\t<argument>"; false for other lines.
bool splitGeneralLogEntry(const std::string& line, std::string& id, std::string& entry) {
  size_t pos = line.find('\t');
  if (pos == std::string::npos) return false;
  pos = line.find_first_not_of("\t ", pos);
  if (pos == std::string::npos) return false;
  const size_t digits = line.find_first_not_of("0123456789", pos);
  if (digits == pos || digits == std::string::npos || line[digits] != ' ') return false;
  const size_t tab = line.find('\t', digits + 1);
  if (tab == std::string::npos || tab == digits + 1) return false;
  for (size_t i = digits + 1; i < tab; ++i) {
    if (!std::isalpha(static_cast<unsigned char>(line[i])) && line[i] != ' ') return false;
  }
  id = line.substr(pos, digits - pos);
  entry = line.substr(digits + 1);
  return true;
}

// The cells of a result share one buffer: each must still end where it
// ends, a NULL must stay apart from an empty text, and a moved result must
// read the same.
TEST(QueryRowsTest, CellsKeepNullEmptyAndBytesApart) {
  QueryRows rows({"a", "b", "c"});
  const char* first[] = {"x", nullptr, ""};
  const unsigned long firstSizes[] = {1, 0, 0};
  const char* second[] = {nullptr, "he\0lo", "yz"};
  const unsigned long secondSizes[] = {0, 5, 2};
  ASSERT_TRUE(rows.appendRow(first, firstSizes));
  ASSERT_TRUE(rows.appendRow(second, secondSizes));
  const QueryRows moved = std::move(rows);
  ASSERT_EQ(moved.rowCount(), 2u);
  EXPECT_EQ(moved.cell(0, 0), "x");
  EXPECT_EQ(moved.cell(0, 1), std::nullopt);
  EXPECT_EQ(moved.cell(0, 2), "");
  EXPECT_EQ(moved.cell(1, 0), std::nullopt);
  EXPECT_EQ(moved.cell(1, 1), std::string_view("he\0lo", 5));
  EXPECT_EQ(moved.cell(1, 2), "yz");
}

// Rows given the room of their result before the first of them take that
// room and no more: a chunk's cells do not grow by doubling. The pool gives
// a query's rows the room asked for.
TEST(MysqlPoolTest, RowsGivenTheirRoomHoldNoMore) {
  const char* cells[] = {"a keyword of some length", "12345"};
  const unsigned long sizes[] = {24, 5};
  constexpr size_t kRows = 10000;
  QueryRows rows({"keyword", "count"});
  rows.reserve(ResultRoom{kRows * 29, kRows * 2});
  for (size_t r = 0; r < kRows; ++r) ASSERT_TRUE(rows.appendRow(cells, sizes));
  EXPECT_EQ(rows.bytesHeld(), kRows * 29 + kRows * 2 * sizeof(uint32_t));
  EXPECT_EQ(rows.room().bytes, kRows * 29);
  EXPECT_EQ(rows.room().cells, kRows * 2);

  MariaDbServer* server = MariaDbServer::shared();
  ASSERT_NE(server, nullptr);
  auto pool = openPool(*server, 2);
  ASSERT_TRUE(pool);
  Result<QueryRows> one = pool->query("select 'x'", ResultRoom{1 << 20, 1});
  ASSERT_TRUE(one.ok()) << one.error().text();
  EXPECT_EQ(one->cell(0, 0), "x");
  EXPECT_GE(one->bytesHeld(), size_t{1} << 20);
}

// Rows given back to the system take only their own pages: the memory
// around their buffers (allocated next to them, of any size) reads as it
// did, and the result takes rows again afterwards.
TEST(QueryRowsTest, ReleasedRowsLeaveTheMemoryAroundThemAlone) {
  for (size_t rowCount : {1, 100, 3000, 40000}) {
    SCOPED_TRACE(rowCount);
    QueryRows rows({"keyword", "count"});
    std::vector<std::string> around;
    const char* cells[] = {"a keyword of some length", "12345"};
    const unsigned long sizes[] = {24, 5};
    for (size_t r = 0; r < rowCount; ++r) {
      ASSERT_TRUE(rows.appendRow(cells, sizes));
      if (r % 97 == 0) around.emplace_back(1000 + r % 5000, static_cast<char>('a' + r % 26));
    }
    around.emplace_back(100000, 'z');
    rows.releaseToSystem();
    EXPECT_EQ(rows.rowCount(), 0u);
    for (const std::string& text : around) {
      ASSERT_EQ(text.find_first_not_of(text[0]), std::string::npos) << "a neighbour of " << text.size() << " bytes";
    }
    ASSERT_TRUE(rows.appendRow(cells, sizes));
    EXPECT_EQ(rows.cell(0, 0), "a keyword of some length");
  }
}

TEST(ParseInt64Test, AcceptsOnlySignedDecimalsThatFit) {
  struct Case {
    const char* text;
    int64_t value;
    const char* error;  // nullptr when it parses
  };
  const Case cases[] = {
      {"0", 0, nullptr},
      {"-12", -12, nullptr},
      {"+7", 7, nullptr},
      {"007", 7, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"123456789012345678901234", 0, "value out of range"},
      {"", 0, "invalid syntax"},
      {"-", 0, "invalid syntax"},
      {"12.5", 0, "invalid syntax"},
      {" 1", 0, "invalid syntax"},
      {"1 ", 0, "invalid syntax"},
      {"1e3", 0, "invalid syntax"},
      {"0x10", 0, "invalid syntax"},
      {"--1", 0, "invalid syntax"},
  };
  for (const Case& c : cases) {
    Result<int64_t> r = parseInt64(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
      EXPECT_EQ(*r, c.value) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
  }
}

TEST(MysqlPoolTest, RejectsMalformedDataSources) {
  MysqlDataSource good{"127.0.0.1", 3306, "u", "p", "db", "", "", ""};
  struct Case {
    MysqlDataSource source;
    int cap;
    const char* error;
  };
  auto with = [&](auto change) {
    MysqlDataSource s = good;
    change(s);
    return s;
  };
  const Case cases[] = {
      {with([](auto& s) { s.host.clear(); }), 4, "invalid MySQL data source: the host is empty"},
      {with([](auto& s) { s.port = 0; }), 4, "invalid MySQL data source: port 0 is out of range"},
      {with([](auto& s) { s.port = 65536; }), 4, "invalid MySQL data source: port 65536 is out of range"},
      {with([](auto& s) { s.user.clear(); }), 4, "invalid MySQL data source: the user is empty"},
      {with([](auto& s) { s.database.clear(); }), 4, "invalid MySQL data source: the database is empty"},
      {good, 0, "invalid MySQL data source: the connection cap must be at least 1"},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<MysqlPool>> pool = openMysqlPool(c.source, c.cap);
    ASSERT_FALSE(pool.ok());
    EXPECT_EQ(pool.error().text(), c.error);
  }
  // Only the form is checked: nothing listens there, yet the pool opens.
  EXPECT_TRUE(openMysqlPool(with([](auto& s) { s.port = 1; }), 4).ok());
}

// What reaches the server: TCP login as the user with the database selected,
// utf8mb4 with collation utf8mb4_general_ci from the login packet alone, no
// statement before ours, no TLS, keep-alive on the socket.
TEST(MysqlPoolTest, LoginCarriesEverythingAndNoStatementFollows) {
  MariaDbServer* server = MariaDbServer::shared();
  ASSERT_NE(server, nullptr);
  const std::string logPath = server->dataDir() + "/login-general.log";
  std::remove(logPath.c_str());
  testing::GlobalSetting logFile(*server, "general_log_file", "'" + logPath + "'");
  ASSERT_TRUE(logFile.status().ok()) << logFile.status().error().text();
  testing::GlobalSetting logging(*server, "general_log", "ON");
  ASSERT_TRUE(logging.status().ok()) << logging.status().error().text();
  auto pool = openPool(*server, 4);
  ASSERT_TRUE(pool);

  const std::string sql =
      "select @@character_set_client, @@character_set_results, @@collation_connection, database(), "
      "(select variable_value from information_schema.session_status where variable_name = 'Ssl_cipher'), "
      "connection_id()";
  Result<QueryRows> rows = pool->query(sql);
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  ASSERT_EQ(rows->rowCount(), 1u);
  EXPECT_EQ(rows->cell(0, 0).value_or(""), "utf8mb4");
  EXPECT_EQ(rows->cell(0, 1).value_or(""), "utf8mb4");
  EXPECT_EQ(rows->cell(0, 2).value_or(""), "utf8mb4_general_ci");
  EXPECT_EQ(rows->cell(0, 3).value_or(""), "tavroDataWarehouse");
  EXPECT_EQ(rows->cell(0, 4).value_or("x"), "");  // no cipher: plain TCP
  std::string id(rows->cell(0, 5).value_or(""));

  // The server's own record of the session: a TCP login with the database,
  // then our statement and nothing before it.
  // Entries read "[time]\t<spaces><id> <Command>\t<argument>".
  std::vector<std::string> session;
  {
    std::ifstream log(logPath);
    ASSERT_TRUE(log.is_open());
    std::string line;
    while (std::getline(log, line)) {
      std::string entryId, entry;
      if (splitGeneralLogEntry(line, entryId, entry) && entryId == id) session.push_back(entry);
    }
  }
  ASSERT_GE(session.size(), 2u);
  EXPECT_EQ(session[0], "Connect\tsuggest@127.0.0.1 on tavroDataWarehouse using TCP/IP");
  EXPECT_EQ(session[1], "Query\t" + sql);

  // The idle pooled connection has SO_KEEPALIVE set (ss shows its timer).
  std::string command = "ss -tnoH state established '( dport = :" + std::to_string(server->port()) + " )'";
  FILE* ss = popen(command.c_str(), "r");
  ASSERT_NE(ss, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, ss)) out.append(buf, n);
  pclose(ss);
  EXPECT_NE(out.find("keepalive"), std::string::npos) << out;
}

TEST(MysqlPoolTest, KeepsAtMostTwoIdleConnections) {
  MariaDbServer* server = MariaDbServer::shared();
  ASSERT_NE(server, nullptr);
  auto pool = openPool(*server, 8);
  ASSERT_TRUE(pool);
  EXPECT_EQ(runConcurrently(*pool, 6, "select sleep(0.3)"), 0);
  EXPECT_EQ(pool->openConnections(), 2);
  EXPECT_EQ(serverConnections(*server, 2), 2);
  pool->close();
  EXPECT_EQ(pool->openConnections(), 0);
  EXPECT_EQ(serverConnections(*server, 0), 0);
}

TEST(MysqlPoolTest, WaitsForAFreeConnectionAtTheCap) {
  MariaDbServer* server = MariaDbServer::shared();
  ASSERT_NE(server, nullptr);
  auto pool = openPool(*server, 3);
  ASSERT_TRUE(pool);
  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  std::thread watch([&] {
    while (!done) {
      most = std::max(most.load(), pool->openConnections());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto begin = std::chrono::steady_clock::now();
  int failures = runConcurrently(*pool, 9, "select sleep(0.2)");
  auto elapsed = std::chrono::steady_clock::now() - begin;
  done = true;
  watch.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(most.load(), 3);
  EXPECT_GE(elapsed, std::chrono::milliseconds(590));  // three rounds of three
}

// A server that takes fewer connections than the cap: callers wait for the
// pool's own connections instead of failing.
TEST(MysqlPoolTest, FullServerIsWaitedOutNotFailed) {
  MariaDbServer* server = MariaDbServer::shared();
  ASSERT_NE(server, nullptr);
  testing::GlobalSetting full(*server, "max_connections", "10");  // the server's least
  ASSERT_TRUE(full.status().ok()) << full.status().error().text();
  auto pool = openPool(*server, 32);
  ASSERT_TRUE(pool);
  EXPECT_EQ(runConcurrently(*pool, 40, "select sleep(0.1)"), 0);
  EXPECT_LE(pool->effectiveCap(), 10);
  EXPECT_GE(pool->effectiveCap(), 1);
}

std::string textOf(const Result<std::string>& r) { return r ? r.value() : "error: " + r.error().text(); }

// The client port of a connection, from the server's process list
// ("127.0.0.1:54321"); 0 when it is not there.
int clientPortOf(MariaDbServer& server, const std::string& id) {
  Result<std::string> host = server.run("select host from information_schema.processlist where id = " + id);
  if (!host || host->find(':') == std::string::npos) return 0;
  return std::atoi(host->c_str() + host->rfind(':') + 1);
}

int localPort(int fd, bool peer) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return rc == 0 && addr.sin_family == AF_INET ? ntohs(addr.sin_port) : 0;
}

// This process's socket from clientPort to serverPort; -1 when none.
int socketOf(int clientPort, int serverPort) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && localPort(fd, false) == clientPort && localPort(fd, true) == serverPort) found = fd;
  }
  closedir(dir);
  return found;
}

// Puts a socket in place of a pooled connection's that is shut for writing
// and whose peer stays silent: it looks alive to the check before reuse,
// but the statement cannot be written, and the client reports the server
// gone.
class UnwritableSocket {
 public:
  bool replace(int fd) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return false;
    }
    const int writer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(writer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    peer_ = accept(listener_, nullptr, nullptr);
    const bool ok = peer_ >= 0 && shutdown(writer, SHUT_WR) == 0 && dup2(writer, fd) == fd;
    close(writer);
    return ok;
  }
  ~UnwritableSocket() {
    if (peer_ >= 0) close(peer_);
    if (listener_ >= 0) close(listener_);
  }

 private:
  int listener_ = -1;
  int peer_ = -1;
};

// How the pool meets each kind of failure: whether the query is tried again
// (and so succeeds), and whether its connection is used again afterwards.
TEST(MysqlPoolTest, ConnectionErrorsDecideRetryAndReuse) {
  MariaDbServer* server = MariaDbServer::shared();
  ASSERT_NE(server, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a write to the shut socket must fail, not end the test
  struct Case {
    const char* name;
    const char* sql;
    // Breaks the pooled connection `id` (the server's number) before, or
    // while, sql runs.
    std::function<void(MariaDbServer&, const std::string& id, UnwritableSocket&)> breakIt;
    const char* error;    // the start of the error text; nullptr: the query succeeds
    bool sameConnection;  // the next query runs on the connection used before
  };
  auto killWhenRunning = [](MariaDbServer& db, const std::string& id, UnwritableSocket&) {
    for (int i = 0; i < 500; ++i) {
      Result<std::string> state = db.run("select count(*) from information_schema.processlist where id = " + id +
                                         " and info like 'select sleep%'");
      if (state && *state == "1\n") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(db.run("kill " + id).ok());
  };
  const Case cases[] = {
      {"a statement the server rejects (1146): no retry, the connection kept", "select * from no_such_table",
       nullptr, "Error 1146 (42S02): Table 'tavroDataWarehouse.no_such_table' doesn't exist", true},
      {"a pooled connection the server closed: replaced before use", "select 1",
       [](MariaDbServer& db, const std::string& id, UnwritableSocket&) {
         ASSERT_TRUE(db.run("kill " + id).ok());
         for (int i = 0; i < 500 && clientPortOf(db, id) != 0; ++i) {
           std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }
       },
       nullptr, false},
      {"a statement that cannot be written, the server gone (2006): retried on a new connection", "select 1",
       [](MariaDbServer& db, const std::string& id, UnwritableSocket& socket) {
         const int fd = socketOf(clientPortOf(db, id), db.port());
         ASSERT_GE(fd, 0) << "no socket of connection " << id;
         ASSERT_TRUE(socket.replace(fd));
       },
       nullptr, false},
      {"a connection lost while its statement runs (2013): no retry, the connection dropped", "select sleep(30)",
       killWhenRunning, "Error 2013 (HY000): Lost connection", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = openPool(*server, 2);
    ASSERT_TRUE(pool);
    Result<QueryRows> first = pool->query("select connection_id()");
    ASSERT_TRUE(first.ok()) << first.error().text();
    const std::string id = firstCell(first);
    UnwritableSocket socket;
    std::thread breaker;
    if (c.breakIt && std::string_view(c.sql).starts_with("select sleep")) {
      breaker = std::thread([&] { c.breakIt(*server, id, socket); });
    } else if (c.breakIt) {
      c.breakIt(*server, id, socket);
    }
    const auto start = std::chrono::steady_clock::now();
    Result<QueryRows> rows = pool->query(c.sql);
    const auto took = std::chrono::steady_clock::now() - start;
    if (breaker.joinable()) breaker.join();
    if (c.error == nullptr) {
      EXPECT_TRUE(rows.ok()) << rows.error().text();
    } else {
      ASSERT_FALSE(rows.ok());
      EXPECT_EQ(rows.error().text().rfind(c.error, 0), 0u) << rows.error().text();
      EXPECT_LT(took, std::chrono::seconds(30)) << "the statement ran again";
    }
    Result<QueryRows> next = pool->query("select connection_id()");
    ASSERT_TRUE(next.ok()) << next.error().text();
    EXPECT_EQ(firstCell(next) == id, c.sameConnection) << "before " << id << ", after " << firstCell(next);
    EXPECT_EQ(pool->openConnections(), 1);
    std::printf("%s: %s\n", c.name, rows.ok() ? "ok" : rows.error().text().c_str());
  }
}

// The server may ask the client for any of its files with LOAD DATA LOCAL
// INFILE; the pool's connections refuse, although the server allows it.
TEST(MysqlPoolTest, LoadDataLocalInfileIsRefused) {
  MariaDbServer* server = MariaDbServer::shared();
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(textOf(server->run("select @@global.local_infile")), "1\n");
  ASSERT_TRUE(server->run("drop table if exists local_rows; create table local_rows (line text)").ok());
  const std::string file = server->dataDir() + "/local-infile.txt";
  std::ofstream(file) << "a line of a client file\n";
  auto pool = openPool(*server, 1);
  ASSERT_TRUE(pool);
  Result<QueryRows> load = pool->query("load data local infile '" + file + "' into table local_rows");
  EXPECT_FALSE(load.ok()) << "the client sent its file";
  if (!load.ok()) std::printf("%s\n", load.error().text().c_str());
  EXPECT_EQ(textOf(server->run("select count(*) from local_rows")), "0\n");
  // The refusal leaves the connection usable.
  EXPECT_TRUE(pool->query("select 1").ok());
  std::remove(file.c_str());
}

TEST(MysqlPoolTest, ErrorsCarryTheServerReasonButNeverThePassword) {
  MariaDbServer* server = MariaDbServer::shared();
  ASSERT_NE(server, nullptr);
  MysqlDataSource wrong = server->dataSource();
  wrong.password = "not-the-Secret-42";
  Result<std::unique_ptr<MysqlPool>> bad = openMysqlPool(wrong, 2);
  ASSERT_TRUE(bad.ok());
  Result<QueryRows> refused = (*bad)->query("select 1");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("Access denied for user 'suggest'"), std::string::npos)
      << refused.error().text();
  EXPECT_EQ(refused.error().text().find(wrong.password), std::string::npos);
  EXPECT_EQ((*bad)->openConnections(), 0);

  // A labelled source names itself in a failed connection, never in the
  // error of a query on a connection that was made.
  MysqlDataSource labelled = wrong;
  labelled.label = "warehouse";
  labelled.addressSetBy = "SUGGEST_WAREHOUSE_HOST, SUGGEST_WAREHOUSE_PORT";
  Result<std::unique_ptr<MysqlPool>> named = openMysqlPool(labelled, 2);
  ASSERT_TRUE(named.ok());
  Result<QueryRows> refusedNamed = (*named)->query("select 1");
  ASSERT_FALSE(refusedNamed.ok());
  EXPECT_EQ(refusedNamed.error().text(),
            fmt::format("warehouse {}:{} (SUGGEST_WAREHOUSE_HOST, SUGGEST_WAREHOUSE_PORT): {}", wrong.host, wrong.port,
                        refused.error().text()));
  EXPECT_EQ(refusedNamed.error().kind(), ErrorKind::kDatabase);
  labelled.password = server->dataSource().password;
  Result<std::unique_ptr<MysqlPool>> working = openMysqlPool(labelled, 2);
  ASSERT_TRUE(working.ok());
  Result<QueryRows> badQuery = (*working)->query("select no_such_column from no_such_table");
  ASSERT_FALSE(badQuery.ok());
  EXPECT_TRUE(badQuery.error().text().starts_with("Error 1")) << badQuery.error().text();

  // A statement without a result gives no columns and no rows.
  auto pool = openPool(*server, 2);
  ASSERT_TRUE(pool);
  Result<QueryRows> ddl = pool->query("do 1");
  ASSERT_TRUE(ddl.ok()) << ddl.error().text();
  EXPECT_EQ(ddl->columnCount(), 0u);
  EXPECT_EQ(ddl->rowCount(), 0u);
}

}  // namespace
}  // namespace suggest
