#include "pipeline/mysql_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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
  MysqlDataSource good{"127.0.0.1", 3306, "u", "p", "db", ""};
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
  MariaDbServer::Options options;
  options.generalLog = true;
  Result<std::unique_ptr<MariaDbServer>> server = MariaDbServer::start(options);
  ASSERT_TRUE(server.ok()) << server.error().text();
  auto pool = openPool(**server, 4);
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
    std::ifstream log((*server)->generalLogPath());
    ASSERT_TRUE(log.is_open());
    const std::regex entry("^[^\t]*\t+ *([0-9]+) ([A-Za-z ]+\t.*)$");
    std::string line;
    std::smatch m;
    while (std::getline(log, line)) {
      if (std::regex_match(line, m, entry) && m[1] == id) session.push_back(m[2]);
    }
  }
  ASSERT_GE(session.size(), 2u);
  EXPECT_EQ(session[0], "Connect\tsuggest@127.0.0.1 on tavroDataWarehouse using TCP/IP");
  EXPECT_EQ(session[1], "Query\t" + sql);

  // The idle pooled connection has SO_KEEPALIVE set (ss shows its timer).
  std::string command = "ss -tnoH state established '( dport = :" + std::to_string((*server)->port()) + " )'";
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
  MariaDbServer::Options options;
  options.serverArgs = {"--max-connections=10"};  // the server's least
  Result<std::unique_ptr<MariaDbServer>> server = MariaDbServer::start(options);
  ASSERT_TRUE(server.ok()) << server.error().text();
  auto pool = openPool(**server, 32);
  ASSERT_TRUE(pool);
  EXPECT_EQ(runConcurrently(*pool, 40, "select sleep(0.1)"), 0);
  EXPECT_LE(pool->effectiveCap(), 10);
  EXPECT_GE(pool->effectiveCap(), 1);
}

TEST(MysqlPoolTest, ReplacesAPooledConnectionTheServerClosed) {
  MariaDbServer* server = MariaDbServer::shared();
  ASSERT_NE(server, nullptr);
  auto pool = openPool(*server, 2);
  ASSERT_TRUE(pool);
  Result<QueryRows> first = pool->query("select connection_id()");
  std::string id = firstCell(first);
  ASSERT_TRUE(server->run("kill " + id).ok());
  ASSERT_EQ(serverConnections(*server, 0), 0);
  Result<QueryRows> second = pool->query("select connection_id()");
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_NE(firstCell(second), id);
  EXPECT_EQ(pool->openConnections(), 1);
  pool->close();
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

  // A statement the server rejects leaves the connection in the pool.
  auto pool = openPool(*server, 2);
  ASSERT_TRUE(pool);
  Result<QueryRows> missing = pool->query("select * from no_such_table");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "Error 1146 (42S02): Table 'tavroDataWarehouse.no_such_table' doesn't exist");
  EXPECT_EQ(pool->openConnections(), 1);
  Result<QueryRows> ddl = pool->query("do 1");
  ASSERT_TRUE(ddl.ok()) << ddl.error().text();
  EXPECT_EQ(ddl->columnCount(), 0u);
  EXPECT_EQ(ddl->rowCount(), 0u);
}

}  // namespace
}  // namespace suggest
