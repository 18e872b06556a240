// End-to-end runs of suggest-rebuild against the stand-in speaking each
// cluster version users run: Elasticsearch 6.x to 9.x and OpenSearch 1.x to
// 3.x. Every run must store every expected document, in the form the
// cluster wants: with the mapping type on 6.x, without it everywhere else.
//
// The statistics table holds 1,000,010 rows (just over the size guard); every
// 100th row carries a keyword kw<n> that passes every quality rule, the
// others carry zz<n> with no searches, which the rules drop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/main/run_harness.h"
#include "tests/main/run_suite.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/test_certificates.h"

namespace suggest::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr int64_t kRows = 1'000'010;
constexpr int kPassEvery = 100;
// API keys as Elasticsearch hands them out: base64 of id:key.
constexpr const char* kApiKey = "VnVhQ2ZHY0JDZGJrUW0tZTVhT3g6dWkybHAyYXhUTm1zeWFrdzl0dk5udw==";
constexpr const char* kWrongApiKey = "VnVhQ2ZHY0JDZGJrUW0tZTVhT3g6bm90LXRoZS1yaWdodC1rZXk=";

class ClusterRunTest : public RunSuite {
 protected:
  static void SetUpTestSuite() {
    if (!openSuite("cluster-run")) return;
    fs::create_directories(work_ / "certificates");
    auto certificates = makeTestCertificates((work_ / "certificates").string());
    if (!certificates) {
      failSuite(certificates.error().text());
      return;
    }
    certificates_ = *certificates;
    expectedIds_ = loadPassingKeywords(kRows, kPassEvery);
  }

  static Environment environment(const Standin& standin) {
    Environment env = runEnvironment(standin);
    env["SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS"] = "20";
    return env;
  }

  // The mapping types the stored documents carry, and how many documents
  // are missing or unexpected.
  struct Stored {
    std::set<std::string> types;
    size_t missing = 0;
    size_t unexpected = 0;
  };
  static Stored stored(Standin& standin) {
    Stored s;
    auto docs = standin.documents();
    EXPECT_TRUE(docs) << docs.error().text();
    if (!docs) return s;
    std::set<std::string> ids;
    for (const StoredDocument& doc : *docs) {
      ids.insert(doc.id);
      s.types.insert(doc.type);
      if (!expectedIds_.count(doc.id)) ++s.unexpected;
    }
    for (const std::string& id : expectedIds_) s.missing += ids.count(id) ? 0 : 1;
    return s;
  }

  static void expectNoSecrets(const RunOutcome& run) {
    for (const std::string* text : {&run.out, &run.err}) {
      EXPECT_EQ(text->find(db_->password()), std::string::npos) << "a database password was shown";
      for (const char* key : {kApiKey, kWrongApiKey}) {
        EXPECT_EQ(text->find(key), std::string::npos) << "an API key was shown";
        // Nor the secret half of it, as the id:key text inside the base64.
        EXPECT_EQ(text->find("ui2lp2axTNmsyakw9tvNnw"), std::string::npos) << "an API key was shown";
      }
    }
  }

  static inline TestCertificates certificates_;
  static inline std::set<std::string> expectedIds_;
};

// A typed write on 6.x lands under the mapping type; a typeless one on 7.x
// and later lands under the index's single type, "_doc". A stray "_type"
// would show as that type (7.x, OpenSearch 1.x) or as a refused request
// (8.x and later, OpenSearch 2.x and later).
TEST_F(ClusterRunTest, StoresEveryDocumentInTheFormOfEachCluster) {
  struct Case {
    const char* dialect;
    const char* found;       // what the log line names
    const char* storedType;  // the type every document lands under
    const char* form;        // "with the mapping type search_suggest_type" or "without a mapping type"
  };
  const Case cases[] = {
      {"es6", "Elasticsearch 6.8.23", "search_suggest_type", "with the mapping type search_suggest_type"},
      {"es7", "Elasticsearch 7.17.9", "_doc", "without a mapping type"},
      {"es8", "Elasticsearch 8.15.0", "_doc", "without a mapping type"},
      {"es9", "Elasticsearch 9.1.0", "_doc", "without a mapping type"},
      {"opensearch1", "OpenSearch 1.3.19", "_doc", "without a mapping type"},
      {"opensearch2", "OpenSearch 2.19.1", "_doc", "without a mapping type"},
      {"opensearch3", "OpenSearch 3.1.0", "_doc", "without a mapping type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialect);
    auto standin = Standin::start("", {"--dialect", c.dialect, "--publish-host", "localhost"});
    ASSERT_TRUE(standin) << standin.error().text();
    RunOutcome run = runProgram(environment(**standin), seconds(180));
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << tail(run.err);
    const std::string line = std::string("cluster: ") + c.found + ", documents written " + c.form;
    EXPECT_EQ(countLines(run.err, line), 1u) << tail(run.err);
    EXPECT_EQ(countLines(run.out, "bulk commit failed"), 0u) << tail(run.out);
    EXPECT_EQ(countLines(run.err, "types removal"), 0u) << "a typeless run met the deprecation warning";
    Stored s = stored(**standin);
    EXPECT_EQ(s.missing, 0u);
    EXPECT_EQ(s.unexpected, 0u);
    EXPECT_EQ(s.types, std::set<std::string>{c.storedType});
  }
}

// A type forced onto 8.x makes the cluster refuse every bulk request: nothing
// is stored, each refusal is reported, and the run fails. Forced onto 7.x it
// is taken, with one deprecation warning in the log for the whole run.
TEST_F(ClusterRunTest, AForcedMappingTypeIsRefusedBy8xAndWarnedAboutBy7x) {
  {
    SCOPED_TRACE("es8");
    auto standin = Standin::start("", {"--dialect", "es8"});
    ASSERT_TRUE(standin) << standin.error().text();
    auto env = environment(**standin);
    env["SUGGEST_ES_MAPPING_TYPE"] = "search_suggest_type";
    RunOutcome run = runProgram(env, seconds(180));
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << tail(run.err);
    EXPECT_EQ(countLines(run.err, "cluster: Elasticsearch 8.15.0, documents written with the mapping type "
                                  "search_suggest_type as SUGGEST_ES_MAPPING_TYPE sets it"),
              1u)
        << tail(run.err);
    EXPECT_GT(countLines(run.out, "bulk commit failed, err: elastic: Error 400 (Bad Request): Action/metadata line [1] "
                                  "contains an unknown parameter [_type] [type=illegal_argument_exception]"),
              0u)
        << tail(run.out);
    EXPECT_EQ(countLines(run.out, "commit successfully"), 0u);
    EXPECT_GT(countLines(run.err, "documents rejected by the server, first: elastic: Error 400 (Bad Request): "
                                  "Action/metadata line [1] contains an unknown parameter [_type] "
                                  "[type=illegal_argument_exception]"),
              0u)
        << tail(run.err);
    EXPECT_NE(run.err.find("delivered 0, rejected " + std::to_string(expectedIds_.size()) + ","), std::string::npos)
        << tail(run.err);
    auto docs = (*standin)->documents();
    ASSERT_TRUE(docs) << docs.error().text();
    EXPECT_TRUE(docs->empty());
  }
  for (const char* dialect : {"es7", "opensearch1"}) {
    SCOPED_TRACE(dialect);
    auto standin = Standin::start("", {"--dialect", dialect});
    ASSERT_TRUE(standin) << standin.error().text();
    auto env = environment(**standin);
    env["SUGGEST_ES_MAPPING_TYPE"] = "search_suggest_type";
    RunOutcome run = runProgram(env, seconds(180));
    EXPECT_EQ(run.exitCode, 0) << tail(run.err);
    EXPECT_EQ(countLines(run.err, "cluster warning: 299 "), 1u) << tail(run.err);
    EXPECT_EQ(countLines(run.err, "\"[types removal] Specifying types in bulk requests is deprecated.\""), 1u);
    Stored s = stored(**standin);
    EXPECT_EQ(s.missing, 0u);
    EXPECT_EQ(s.types, std::set<std::string>{"search_suggest_type"});
  }
}

// An 8.x cluster as it starts: https with a CA of its own, and API keys. The
// run verifies every node's certificate, the discovered ones included, and
// stops at start-up, before any dictionary is loaded, when one does not
// verify or the key is refused.
TEST_F(ClusterRunTest, SpeaksVerifiedTlsWithAnApiKey) {
  struct Case {
    const char* name;
    bool wrongHostCertificate;  // the node shows a certificate for another host name
    std::string caFile;         // SUGGEST_ES_CA_FILE; empty: the system's store
    const char* apiKey;
    int exitCode;
    std::vector<const char*> reasons;  // parts of the stop's line
  };
  const Case cases[] = {
      {"the right CA and key", false, certificates_.caFile, kApiKey, 0, {}},
      {"another CA", false, certificates_.otherCaFile, kApiKey, 2,
       {": the certificate does not verify: SSL certificate problem"}},
      {"the system's store", false, "", kApiKey, 2, {": the certificate does not verify: SSL certificate problem"}},
      {"a certificate for another host", true, certificates_.caFile, kApiKey, 2,
       {": the certificate does not verify: ", "target host name '127.0.0.1'"}},
      {"a wrong API key", false, certificates_.caFile, kWrongApiKey, 2,
       {": the credentials were refused: Error 401 (Unauthorized): unable to authenticate with provided credentials",
        "[type=security_exception]"}},
      {"no API key", false, certificates_.caFile, "", 2,
       {"health check timeout: no Elasticsearch node available"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& cert = c.wrongHostCertificate ? certificates_.wrongHostCertFile : certificates_.certFile;
    const std::string& key = c.wrongHostCertificate ? certificates_.wrongHostKeyFile : certificates_.keyFile;
    auto standin = Standin::start("", {"--dialect", "es8", "--api-key", kApiKey, "--tls-cert", cert, "--tls-key", key});
    ASSERT_TRUE(standin) << standin.error().text();
    (*standin)->useTls(certificates_.caFile);
    auto env = environment(**standin);
    if (!c.caFile.empty()) env["SUGGEST_ES_CA_FILE"] = c.caFile;
    if (*c.apiKey != '\0') env["SUGGEST_ES_API_KEY"] = c.apiKey;
    RunOutcome run = runProgram(env, seconds(180));
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, c.exitCode) << tail(run.err);
    expectNoSecrets(run);
    for (const char* reason : c.reasons) EXPECT_NE(run.err.find(reason), std::string::npos) << tail(run.err);
    if (c.exitCode == 2 && *c.apiKey != '\0') {
      // An answer that will not change is the reason of the stop, with the
      // URL it came from.
      EXPECT_NE(run.err.find("elastic: https://127.0.0.1:" + std::to_string((*standin)->port()) + ": the "),
                std::string::npos)
          << tail(run.err);
      EXPECT_EQ(run.err.find("health check timeout"), std::string::npos) << tail(run.err);
    }
    if (c.exitCode == 2) {
      EXPECT_EQ(run.out.find("map["), std::string::npos) << "a dictionary was loaded:\n" << run.out;
      continue;
    }
    EXPECT_EQ(countLines(run.err, "cluster: Elasticsearch 8.15.0, documents written without a mapping type"), 1u);
    Stored s = stored(**standin);
    EXPECT_EQ(s.missing, 0u);
    EXPECT_EQ(s.unexpected, 0u);
  }
}

// A node that discovery finds is verified like the configured one, and gets
// the API key too: one whose certificate another CA signed takes no bulk
// request unless the CA file holds that CA as well.
TEST_F(ClusterRunTest, VerifiesTheNodesThatDiscoveryFinds) {
  std::string both;
  for (const std::string* file : {&certificates_.caFile, &certificates_.otherCaFile}) {
    std::ifstream in(*file);
    both.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  writeFile(work_ / "both-cas.pem", both);
  struct Case {
    const char* name;
    std::string caFile;
    bool otherNodeUsed;
  };
  const Case cases[] = {
      {"the CA of the configured node only", certificates_.caFile, false},
      {"both CAs", (work_ / "both-cas.pem").string(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = Standin::start("", {"--dialect", "es8", "--api-key", kApiKey, "--tls-cert", certificates_.otherCertFile,
                                     "--tls-key", certificates_.otherKeyFile});
    ASSERT_TRUE(other) << other.error().text();
    (*other)->useTls(certificates_.otherCaFile);
    auto configured = Standin::start(
        "", {"--dialect", "es8", "--api-key", kApiKey, "--tls-cert", certificates_.certFile, "--tls-key",
             certificates_.keyFile, "--peer", "otherNode=127.0.0.1:" + std::to_string((*other)->port())});
    ASSERT_TRUE(configured) << configured.error().text();
    (*configured)->useTls(certificates_.caFile);
    auto env = environment(**configured);
    env["SUGGEST_ES_CA_FILE"] = c.caFile;
    env["SUGGEST_ES_API_KEY"] = kApiKey;
    RunOutcome run = runProgram(env, seconds(180));
    EXPECT_EQ(run.exitCode, 0) << tail(run.err);
    expectNoSecrets(run);
    // Every document lands on one of the two nodes.
    auto first = (*configured)->documents();
    auto second = (*other)->documents();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size() + second->size(), expectedIds_.size());
    EXPECT_EQ(!second->empty(), c.otherNodeUsed) << second->size() << " documents on the other node";
    EXPECT_FALSE(first->empty());
  }
}

// The key in a file, as a secret store mounts it; and the settings errors.
TEST_F(ClusterRunTest, TakesTheApiKeyFromAFileAndRefusesTwoKindsOfCredentials) {
  auto standin = Standin::start("", {"--dialect", "opensearch2", "--api-key", kApiKey});
  ASSERT_TRUE(standin) << standin.error().text();
  writeFile(work_ / "api-key", std::string(kApiKey) + "\n");
  fs::permissions(work_ / "api-key", fs::perms::owner_read | fs::perms::owner_write);  // as a secret must be
  {
    SCOPED_TRACE("SUGGEST_ES_API_KEY_FILE");
    auto env = environment(**standin);
    env["SUGGEST_ES_API_KEY_FILE"] = (work_ / "api-key").string();
    RunOutcome run = runProgram(env, seconds(180));
    EXPECT_EQ(run.exitCode, 0) << tail(run.err);
    expectNoSecrets(run);
    EXPECT_EQ(stored(**standin).missing, 0u);
  }
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    const char* reason;
  };
  const Case cases[] = {
      {"an API key and a password", {{"SUGGEST_ES_API_KEY", kApiKey}, {"SUGGEST_ES_URL", "http://elastic:pw@127.0.0.1:9"}},
       "SUGGEST_ES_API_KEY and user:password@ in SUGGEST_ES_URL are both set"},
      {"the key twice", {{"SUGGEST_ES_API_KEY", kApiKey}, {"SUGGEST_ES_API_KEY_FILE", (work_ / "api-key").string()}},
       "SUGGEST_ES_API_KEY_FILE and SUGGEST_ES_API_KEY are both set"},
      {"a CA file that is not there", {{"SUGGEST_ES_CA_FILE", (work_ / "no-such-ca.pem").string()}},
       "SUGGEST_ES_CA_FILE: cannot open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = environment(**standin);
    for (const auto& [name, value] : c.settings) env[name] = value;
    RunOutcome run = runProgram(env, seconds(60));
    EXPECT_EQ(run.exitCode, 2) << tail(run.err);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    expectNoSecrets(run);
  }
}

// Both MySQL connections over TLS, opt in. The server requires TLS of the
// run's user, so a run that gets in went over TLS; the server's count of
// TLS handshakes shows it too. A CA that did not sign the server's
// certificate stops the run with the reason.
TEST_F(ClusterRunTest, ConnectsToBothDatabasesOverVerifiedTls) {
  MariaDbServer::Options options;
  options.tlsCaFile = certificates_.caFile;
  options.tlsCertFile = certificates_.certFile;
  options.tlsKeyFile = certificates_.keyFile;
  auto server = MariaDbServer::start(options);
  ASSERT_TRUE(server) << server.error().text();
  MariaDbServer& tlsDb = **server;
  auto created = tlsDb.run(
      createStatisticsTableSql() +
      "INSERT INTO app_search_keyword_year_week_p_day VALUES (7, 'kw7', 10, 5, 0, 0, 0, 0, '2026-12-20');"
      "USE tavroErpDB;" + createErpTablesSql() +
      "INSERT INTO t_product_brand VALUES (3, 'Lumo', '露漠', 0, 1);");
  ASSERT_TRUE(created) << created.error().text();
  auto handshakes = [&] {
    auto status = tlsDb.run("SHOW GLOBAL STATUS LIKE 'Ssl_finished_accepts'");
    return status ? std::atoll(status->c_str() + status->find('\t') + 1) : -1;
  };
  auto standin = Standin::start("", {});
  ASSERT_TRUE(standin) << standin.error().text();
  auto tlsEnvironment = [&] {
    auto env = environment(**standin);
    for (const char* source : {"WAREHOUSE", "ERP"}) {
      env[std::string("SUGGEST_") + source + "_PORT"] = std::to_string(tlsDb.port());
      env[std::string("SUGGEST_") + source + "_PASSWORD"] = tlsDb.password();
      env[std::string("SUGGEST_") + source + "_TLS_CA_FILE"] = certificates_.caFile;
    }
    return env;
  };
  {
    SCOPED_TRACE("the right CA for both");
    const long long before = handshakes();
    RunOutcome run = runProgram(tlsEnvironment(), seconds(60));
    EXPECT_EQ(run.exitCode, 0) << tail(run.err);
    EXPECT_NE(run.out.find("map[lumo:3 露漠:3]"), std::string::npos) << run.out;  // the ERP's brands
    EXPECT_NE(run.out.find("count=1,maxId=7"), std::string::npos) << run.out;  // the warehouse's count
    EXPECT_GE(handshakes() - before, 2) << "fewer TLS handshakes than connections";
  }
  for (const char* source : {"ERP", "WAREHOUSE"}) {
    SCOPED_TRACE(std::string("another CA for ") + source);
    auto env = tlsEnvironment();
    env[std::string("SUGGEST_") + source + "_TLS_CA_FILE"] = certificates_.otherCaFile;
    RunOutcome run = runProgram(env, seconds(60));
    EXPECT_EQ(run.exitCode, 2) << tail(run.err);
    EXPECT_NE(run.err.find("TLS/SSL error"), std::string::npos) << tail(run.err);
    EXPECT_EQ(run.out.find("Cost "), std::string::npos);
    EXPECT_EQ(run.err.find(tlsDb.password()), std::string::npos);
  }
}

}  // namespace
}  // namespace suggest::testing
