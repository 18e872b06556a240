// TLS to MySQL, opt in: with a CA file the pool's connections use TLS and
// verify the server's certificate and host name; a failure is a connection
// error with its reason. The servers here require TLS of their user, so a
// query that succeeds went over TLS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "pipeline/mysql_pool.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/test_certificates.h"

namespace suggest {
namespace {

namespace fs = std::filesystem;
using testing::MariaDbServer;
using testing::TestCertificates;

class MysqlTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::path(SUGGEST_BINARY_DIR) / ("mysql-tls-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    auto certificates = testing::makeTestCertificates(dir_.string());
    if (!certificates) {
      problem_ = certificates.error().text();
      return;
    }
    certificates_ = *certificates;
    auto start = [](const std::string& cert, const std::string& key) {
      MariaDbServer::Options options;
      options.tlsCaFile = certificates_.caFile;
      options.tlsCertFile = cert;
      options.tlsKeyFile = key;
      auto server = MariaDbServer::start(options);
      if (!server) problem_ = server.error().text();
      return server ? std::move(server.value()) : nullptr;
    };
    tls_ = start(certificates_.certFile, certificates_.keyFile).release();
    wrongHost_ = start(certificates_.wrongHostCertFile, certificates_.wrongHostKeyFile).release();
  }

  static void TearDownTestSuite() {
    delete tls_;
    delete wrongHost_;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void SetUp() override {
    ASSERT_TRUE(problem_.empty()) << problem_;
    ASSERT_NE(tls_, nullptr);
    ASSERT_NE(wrongHost_, nullptr);
  }

  // The first cell of a query through a pool of one connection.
  static Result<std::string> ask(MysqlDataSource source, const std::string& sql) {
    auto pool = openMysqlPool(source, 1);
    if (!pool) return pool.error();
    auto rows = (*pool)->query(sql);
    if (!rows) return rows.error();
    if (rows->rowCount() == 0) return std::string("<no row>");
    return std::string(rows->cell(0, rows->columnCount() - 1).value_or("<NULL>"));
  }

  static MysqlDataSource withCa(MysqlDataSource source, const std::string& caFile) {
    source.tlsCaFile = caFile;
    return source;
  }

  static inline fs::path dir_;
  static inline TestCertificates certificates_;
  static inline MariaDbServer* tls_ = nullptr;
  static inline MariaDbServer* wrongHost_ = nullptr;
  static inline std::string problem_;
};

TEST_F(MysqlTlsTest, ConnectsOverTlsWithTheCaFile) {
  auto cipher = ask(withCa(tls_->dataSource(), certificates_.caFile), "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
  ASSERT_TRUE(cipher) << cipher.error().text();
  EXPECT_FALSE(cipher->empty()) << "the session has no TLS cipher";
  auto version = ask(withCa(tls_->dataSource(), certificates_.caFile), "SHOW SESSION STATUS LIKE 'Ssl_version'");
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_EQ(version->rfind("TLSv1.", 0), 0u) << *version;
}

TEST_F(MysqlTlsTest, FailsWithTheReasonWhenTheServerDoesNotVerify) {
  struct Case {
    const char* name;
    MysqlDataSource source;
    const char* reason;  // part of the error text
  };
  const Case cases[] = {
      {"a CA that did not sign the server's certificate", withCa(tls_->dataSource(), certificates_.otherCaFile),
       "TLS/SSL error: self-signed certificate in certificate chain"},
      // Signed by the right CA, for elsewhere.invalid only.
      {"a certificate for another host name", withCa(wrongHost_->dataSource(), certificates_.caFile),
       "TLS/SSL error: Validation of SSL server certificate failed"},
      // The account requires TLS: a connection without it is turned away.
      {"no CA file: no TLS", tls_->dataSource(), "Access denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = ask(c.source, "SELECT 1");
    ASSERT_FALSE(answer.ok()) << "the query went through";
    EXPECT_EQ(answer.error().kind(), ErrorKind::kDatabase);
    EXPECT_NE(answer.error().text().find(c.reason), std::string::npos) << answer.error().text();
  }
}

TEST_F(MysqlTlsTest, ACaFileRequiresTlsOfAServerThatOffersNone) {
  MariaDbServer* plain = MariaDbServer::shared();
  ASSERT_NE(plain, nullptr);
  auto answer = ask(withCa(plain->dataSource(), certificates_.caFile), "SELECT 1");
  ASSERT_FALSE(answer.ok()) << "a connection without TLS was taken";
  EXPECT_NE(answer.error().text().find("TLS/SSL error"), std::string::npos) << answer.error().text();
  // The same server without the setting: plain TCP, as before.
  auto cipher = ask(plain->dataSource(), "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
  ASSERT_TRUE(cipher) << cipher.error().text();
  EXPECT_EQ(*cipher, "");
}

}  // namespace
}  // namespace suggest
