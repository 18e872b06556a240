#include "dictionaries/erp_loader.h"

#include <string>

#include <gtest/gtest.h>

#include "corpus_fixture.h"
#include "tests/support/mariadb_server.h"

namespace suggest {
namespace {

constexpr const char* kCreateTables = R"sql(
DROP TABLE IF EXISTS t_product_brand;
DROP TABLE IF EXISTS t_product_category;
CREATE TABLE t_product_brand (id BIGINT PRIMARY KEY, en_name VARCHAR(100), ch_name VARCHAR(100),
                              is_del TINYINT NOT NULL DEFAULT 0, enabled TINYINT NOT NULL DEFAULT 1)
  CHARACTER SET utf8mb4;
CREATE TABLE t_product_category (id BIGINT PRIMARY KEY, name VARCHAR(100),
                                 is_del TINYINT NOT NULL DEFAULT 0, enabled TINYINT NOT NULL DEFAULT 1)
  CHARACTER SET utf8mb4;
)sql";

class ErpLoader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture::installSmallConverter(); }

  void SetUp() override {
    server = testing::MariaDbServer::shared();
    ASSERT_NE(server, nullptr) << "the test MariaDB server did not start";
  }

  // Creates the two tables afresh, then runs sql in the ERP database.
  void setTables(const std::string& sql) {
    Result<std::string> done = server->run(kCreateTables + sql, "tavroErpDB");
    ASSERT_TRUE(done.ok()) << done.error().text();
  }

  // Runs loadErpDB on the test server; returns what it printed.
  std::string load(Status& status, const MysqlDataSource& source) {
    fixture::CapturedStdout out;
    status = loadErpDB(source, dictionaries);
    return out.take();
  }
  std::string load(Status& status) { return load(status, server->dataSource("tavroErpDB")); }

  testing::MariaDbServer* server = nullptr;
  ReferenceDictionaries dictionaries;
};

struct DumpCase {
  const char* name;
  std::string rows;  // INSERT statements
  std::string printed;
};

TEST_F(ErpLoader, DumpsBothDictionariesOfTheLiveRows) {
  const DumpCase cases[] = {
      {"both names of a brand, an empty Chinese name",
       "INSERT INTO t_product_brand (id, en_name, ch_name) VALUES (7, 'Lumo', '露漠'), (12, 'Abc', '');"
       "INSERT INTO t_product_category (id, name) VALUES (3, 'Bags');",
       "map[:12 abc:12 lumo:7 露漠:7]\nmap[bags:3]\n"},
      {"names are cleaned, Traditional stored Simplified",
       "INSERT INTO t_product_brand (id, en_name, ch_name) VALUES (5, ' LUMO  Paris ', '寶絲');"
       "INSERT INTO t_product_category (id, name) VALUES (-4, '  漢  Shoes');",
       "map[lumo paris:5 宝丝:5]\nmap[汉 shoes:-4]\n"},
      {"deleted and disabled rows are not read",
       "INSERT INTO t_product_brand VALUES (1, 'Gone', '去', 1, 1), (2, 'Off', '关', 0, 0), (3, 'On', '开', 0, 1);"
       "INSERT INTO t_product_category VALUES (1, 'gone', 1, 1), (2, 'off', 0, 0), (9223372036854775807, 'max', 0, 1);",
       "map[on:3 开:3]\nmap[max:9223372036854775807]\n"},
      {"both tables empty", "", "map[]\nmap[]\n"},
  };
  for (const DumpCase& c : cases) {
    setTables(c.rows);
    dictionaries = ReferenceDictionaries();
    Status status;
    EXPECT_EQ(load(status), c.printed) << c.name;
    EXPECT_TRUE(status.ok()) << c.name << ": " << status.error().text();
  }
}

TEST_F(ErpLoader, NamesCleaningAlikeLeaveOneEntry) {
  setTables(
      "INSERT INTO t_product_brand (id, en_name, ch_name) VALUES (8, 'Same', 'same');"
      "INSERT INTO t_product_category (id, name) VALUES (1, 'Bags '), (2, 'bags');");
  Status status;
  std::string printed = load(status);
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(dictionaries.brandMap, (std::unordered_map<std::string, int64_t>{{"same", 8}}));
  ASSERT_EQ(dictionaries.categoryMap.size(), 1u);
  EXPECT_EQ(dictionaries.categoryMap.count("bags"), 1u);  // which id stays is the server's order
}

struct StopCase {
  const char* name;
  std::string sql;       // run after the tables are created
  std::string fragment;  // the error text holds this
};

TEST_F(ErpLoader, FailuresStopWithTheErrorAndPrintNothing) {
  const StopCase cases[] = {
      {"NULL Chinese name",
       "INSERT INTO t_product_brand (id, en_name, ch_name) VALUES (1, 'Lumo', NULL);",
       "column 2 (ch_name): NULL where a text is required"},
      {"NULL category name",
       "INSERT INTO t_product_category (id, name) VALUES (1, NULL);",
       "column 1 (name): NULL where a text is required"},
      {"id that is not an integer",
       "ALTER TABLE t_product_category MODIFY id VARCHAR(20);"
       "INSERT INTO t_product_category (id, name) VALUES ('x1', 'bags');",
       "column 0 (id)"},
      {"missing brand table", "DROP TABLE t_product_brand;", "t_product_brand"},
      // The brands load, then the category query fails: still nothing printed.
      {"missing category table",
       "INSERT INTO t_product_brand (id, en_name, ch_name) VALUES (1, 'Lumo', '露漠');"
       "DROP TABLE t_product_category;",
       "t_product_category"},
  };
  for (const StopCase& c : cases) {
    setTables(c.sql);
    dictionaries = ReferenceDictionaries();
    Status status;
    EXPECT_EQ(load(status), "") << c.name;
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_NE(status.error().text().find(c.fragment), std::string::npos) << c.name << ": " << status.error().text();
    EXPECT_TRUE(dictionaries.brandMap.empty()) << c.name;
    EXPECT_TRUE(dictionaries.categoryMap.empty()) << c.name;
  }
}

TEST_F(ErpLoader, SourceThatCannotBeOpenedOrLoggedInToStops) {
  setTables("");
  MysqlDataSource noHost = server->dataSource("tavroErpDB");
  noHost.host.clear();
  MysqlDataSource wrongPassword = server->dataSource("tavroErpDB");
  wrongPassword.password += "-wrong";
  for (const MysqlDataSource& source : {noHost, wrongPassword}) {
    Status status;
    EXPECT_EQ(load(status, source), "");
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(status.error().text().empty());
    EXPECT_EQ(status.error().text().find(wrongPassword.password), std::string::npos);
  }
}

}  // namespace
}  // namespace suggest
