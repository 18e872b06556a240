// The program as an operator meets it, end to end against a private MariaDB
// and the Elasticsearch stand-in: the command line, the preflight check (and
// that it writes nothing), the metrics file after a good run and after a
// stop, also one it may not write, and the progress line on a terminal only.
//
// The statistics table holds 1,000,010 rows (151 chunks); every 50th row
// passes the quality rules, so a good run delivers 20,000 documents.
#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "report/metrics_file.h"
#include "tests/main/command_runner.h"
#include "tests/main/run_harness.h"
#include "tests/main/run_suite.h"
#include "tests/support/free_port.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/test_certificates.h"

namespace suggest::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr int64_t kRows = 1'000'010;
constexpr int kPassEvery = 50;
constexpr const char* kEsAuth = "elastic:0ps-st4nd1n-s3cret";
constexpr const char* kApiKey = "b3BzLWtleTpvcHMtYXBpLWtleS1zM2NyZXQ=";
constexpr const char* kWrongApiKey = "b3BzLWtleTpub3QtdGhlLWtleQ==";

bool isOk(const std::string& verdict) { return verdict == "ok" || verdict.rfind("ok (", 0) == 0; }
bool isWarning(const std::string& verdict) { return verdict.rfind("warning: ", 0) == 0; }

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// GET on the stand-in's control API, without credentials (it needs none).
std::string standinGet(int port, const std::string& path) {
  std::string body;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return body;
}

class Operations : public RunSuite {
 protected:
  static void SetUpTestSuite() {
    if (!openSuite("ops-work")) return;
    fs::create_directories(work_ / "metrics");
    writeFile(work_ / "manual" / "weights.txt", "lumo bag|7\n");
    writeFile(work_ / "sensitive" / "words.txt", "赌博\n");
    loadTables(keywordRows(kRows, kPassEvery, [](int64_t n) { return n + n / 2; }).rows, "", kErpRowsSql);
    // Beside the full table: one a run indexes nothing of, and an empty one,
    // whose count query stops a run.
    for (const char* database : {kSmallDatabase, kEmptyDatabase}) {
      const std::string rows = database == kSmallDatabase
                                   ? "INSERT INTO app_search_keyword_year_week_p_day VALUES"
                                     " (1, 'kw1', 10, 5, 0, 0, 0, 0, '2026-12-20'),"
                                     " (2, 'kw2', 10, 5, 0, 0, 0, 0, '2026-12-20');"
                                   : "";
      auto made = db_->run(std::string("CREATE DATABASE IF NOT EXISTS ") + database + " CHARACTER SET utf8mb4;" +
                           "GRANT ALL ON " + database + ".* TO 'suggest'@'127.0.0.1';" + "USE " + database + ";" +
                           "DROP TABLE IF EXISTS app_search_keyword_year_week_p_day;" + createStatisticsTableSql() +
                           rows);
      if (!made) failSuite(made.error().text());
    }
  }

  static constexpr const char* kSmallDatabase = "ops_small";
  static constexpr const char* kEmptyDatabase = "ops_empty";

  void SetUp() override {
    RunSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startStandin(kEsAuth);
    fs::remove(metricsFile());
  }

  Environment environment() const {
    Environment env = runEnvironment(*standin_);
    env["SUGGEST_METRICS_FILE"] = metricsFile();
    return env;
  }

  static std::string metricsFile() { return (work_ / "metrics" / "suggest-rebuild.prom").string(); }

  CommandOutcome run(const Environment& env, std::vector<std::string> args = {}) {
    args.insert(args.begin(), programPath());
    return runCommand(args, env, work_.string(), seconds(300));
  }

  static void expectNoSecrets(const CommandOutcome& outcome) {
    const std::string esPassword = std::string(kEsAuth).substr(std::string(kEsAuth).find(':') + 1);
    for (const std::string* text : {&outcome.out, &outcome.err}) {
      EXPECT_EQ(text->find(db_->password()), std::string::npos) << "a database password was shown";
      EXPECT_EQ(text->find(esPassword), std::string::npos) << "the cluster's password was shown";
    }
  }

  // The check wrote nothing: no document, no bulk request, no metrics file.
  void expectNothingWritten() {
    auto docs = standin_->documents();
    ASSERT_TRUE(docs) << docs.error().text();
    EXPECT_TRUE(docs->empty()) << docs->size() << " documents were written";
    const std::string stats = standinGet(standin_->port(), "/_standin/stats");
    EXPECT_NE(stats.find("\"bulk_requests\":0"), std::string::npos) << stats;
    EXPECT_FALSE(fs::exists(metricsFile())) << "the check wrote the metrics file";
    EXPECT_TRUE(fs::is_empty(work_ / "metrics")) << "the check left a file in the metrics folder";
  }

  static void expectPromtoolAccepts(const std::string& path) {
    const std::string out = (work_ / "promtool.out").string();
    const std::string command = "promtool check metrics < '" + path + "' > '" + out + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << readFile(out) << "\n" << readFile(path);
  }

  static double gauge(const std::string& text, const std::string& name) {
    const std::string head = "\n" + name + " ";
    size_t at = ("\n" + text).find(head);
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + at + head.size() - 1, nullptr);
  }

};

TEST_F(Operations, CommandLineOptions) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* out;  // a text standard output must hold; "" means empty
    const char* err;
  } cases[] = {
      {{"--help"}, 0, "Usage: suggest-rebuild [--check | --help | --version]", ""},
      {{"--version"}, 0, "suggest-rebuild ", ""},
      {{"--run"}, 2, "", "unknown argument '--run'"},
      {{"check"}, 2, "", "unknown argument 'check'"},
      {{"-h"}, 2, "", "unknown argument '-h'"},
      {{"--check", "--help"}, 2, "", "one option at most"},
  };
  for (const Case& c : cases) {
    // The environment is complete: an option, not the settings, decides.
    CommandOutcome outcome = run(environment(), c.args);
    const std::string what = c.args.front();
    EXPECT_EQ(outcome.exitCode, c.exitCode) << what;
    if (*c.out == '\0') {
      EXPECT_EQ(outcome.out, "") << what;
    } else {
      EXPECT_NE(outcome.out.find(c.out), std::string::npos) << what << ": " << outcome.out;
    }
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << what << ": " << outcome.err;
  }
  auto docs = standin_->documents();
  ASSERT_TRUE(docs);
  EXPECT_TRUE(docs->empty());
}

TEST_F(Operations, CheckPassesAgainstWorkingServersAndWritesNothing) {
  CommandOutcome outcome = run(environment(), {"--check"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  const auto lines = checkLines(outcome.out);
  for (const char* name : {"settings", "conversion data", "warehouse login", "statistics table", "ERP login",
                           "ERP tables", "cluster", "cluster nodes", "index name", "manual folder",
                           "sensitive folder", "metrics file"}) {
    ASSERT_TRUE(lines.count(name)) << name << " missing in\n" << outcome.out;
    EXPECT_TRUE(isOk(lines.at(name))) << name << ": " << lines.at(name);
  }
  EXPECT_NE(lines.at("statistics table").find(", 1000010 rows"), std::string::npos) << lines.at("statistics table");
  EXPECT_NE(lines.at("cluster").find("Elasticsearch 6.8.23 at http://127.0.0.1:"), std::string::npos)
      << lines.at("cluster");
  EXPECT_NE(lines.at("cluster nodes").find(" at http://127.0.0.1:" + std::to_string(standin_->port())),
            std::string::npos)
      << lines.at("cluster nodes");
  EXPECT_NE(lines.at("index name").find("does not exist yet"), std::string::npos) << lines.at("index name");
  expectNoSecrets(outcome);
  expectNothingWritten();
}

TEST_F(Operations, CheckNamesTheFailingCheckAndWritesNothing) {
  // A cluster whose one node publishes an address where nothing answers: a
  // run's discovery finds no node it can use and stops.
  RefusingPort nowhere;
  auto lonely = Standin::start(kEsAuth, {"--publish-address", nowhere.address()});
  ASSERT_TRUE(lonely) << lonely.error().text();
  const std::string lonelyUrl = (*lonely)->programUrl();
  RefusingPort refusing;
  const std::string warehouse = fmt::format("warehouse {}:{} (SUGGEST_WAREHOUSE_HOST, SUGGEST_WAREHOUSE_PORT): ",
                                            db_->host(), db_->port());
  struct Case {
    const char* what;
    std::function<void(Environment&)> change;
    std::function<void()> before, after;  // changes to the servers
    const char* failing;                  // the check that must fail
    std::string reason;                   // a text its line must hold
    std::vector<std::string> dependents;  // checks that cannot run after it
  } cases[] = {
      {"wrong warehouse password", [](Environment& e) { e["SUGGEST_WAREHOUSE_PASSWORD"] = "not-the-password"; },
       nullptr, nullptr, "warehouse login", warehouse + "Error 1045 (28000): Access denied", {"statistics table"}},
      {"unreachable ERP database",
       [&](Environment& e) {
         e["SUGGEST_ERP_HOST"] = "127.0.0.1";
         e["SUGGEST_ERP_PORT"] = std::to_string(refusing.port());
       },
       nullptr, nullptr, "ERP login", "ERP " + refusing.address() + " (SUGGEST_ERP_HOST, SUGGEST_ERP_PORT): Error ",
       {"ERP tables"}},
      {"empty statistics table", [](Environment& e) { e["SUGGEST_WAREHOUSE_DATABASE"] = kEmptyDatabase; }, nullptr,
       nullptr, "statistics table", "ops_empty.app_search_keyword_year_week_p_day: count query: column 1 (max(id)): NULL", {}},
      {"no discovered node answers", [&](Environment& e) { e["SUGGEST_ES_URL"] = lonelyUrl; }, nullptr, nullptr,
       "cluster nodes", "no node answers: ", {}},
      {"renamed column", [](Environment&) {},
       [] {
         ASSERT_TRUE(db_->run("ALTER TABLE app_search_keyword_year_week_p_day RENAME COLUMN year_pv TO year_searches"));
       },
       [] {
         ASSERT_TRUE(db_->run("ALTER TABLE app_search_keyword_year_week_p_day RENAME COLUMN year_searches TO year_pv"));
       },
       "statistics table", "column 2 is year_searches, expected year_pv", {}},
      {"unreachable cluster",
       [](Environment& e) { e["SUGGEST_ES_URL"] = "http://127.0.0.1:" + std::to_string(freeTcpPort()); }, nullptr,
       nullptr, "cluster", "127.0.0.1", {"cluster nodes", "index name"}},
      {"wrong cluster password",
       [](Environment& e) {
         std::string url = e["SUGGEST_ES_URL"];
         e["SUGGEST_ES_URL"] = url.replace(url.find(":0ps-"), 5, ":not-");
       },
       nullptr, nullptr, "cluster", "refused the credentials (401)", {"cluster nodes", "index name"}},
      {"missing sensitive folder",
       [](Environment& e) { e["SUGGEST_SENSITIVE_FOLDER"] = (work_ / "no-such-folder").string(); }, nullptr, nullptr,
       "sensitive folder", "cannot list " + (work_ / "no-such-folder").string() + ": No such file or directory", {}},
      {"sensitive folder is a file",
       [](Environment& e) { e["SUGGEST_SENSITIVE_FOLDER"] = (work_ / "sensitive" / "words.txt").string(); }, nullptr,
       nullptr, "sensitive folder", "words.txt: Not a directory", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Environment env = environment();
    c.change(env);
    if (c.before) c.before();
    CommandOutcome outcome = run(env, {"--check"});
    if (c.after) c.after();
    EXPECT_EQ(outcome.exitCode, 2) << outcome.out << outcome.err;
    const auto lines = checkLines(outcome.out);
    for (const auto& [name, verdict] : lines) {
      if (name == c.failing) {
        EXPECT_FALSE(isOk(verdict)) << name << ": " << verdict;
        EXPECT_NE(verdict.find(c.reason), std::string::npos) << name << ": " << verdict;
      } else if (std::find(c.dependents.begin(), c.dependents.end(), name) != c.dependents.end()) {
        EXPECT_EQ(verdict.rfind("not checked", 0), 0u) << name << ": " << verdict;
      } else {
        EXPECT_TRUE(isOk(verdict)) << name << ": " << verdict;
      }
    }
    EXPECT_TRUE(lines.count(c.failing)) << outcome.out;
    EXPECT_EQ(outcome.out.find("not-the-password"), std::string::npos);
    expectNoSecrets(outcome);
    expectNothingWritten();
  }
}

// What a run goes on past is a warning: the check names it and exits 0.
TEST_F(Operations, CheckWarnsOfWhatARunGoesOnPast) {
  // A second node the cluster names, where nothing answers.
  RefusingPort nowhere;
  auto twoNodes = Standin::start(kEsAuth, {"--peer", "goneNode=" + nowhere.address()});
  ASSERT_TRUE(twoNodes) << twoNodes.error().text();
  const std::string twoNodesUrl = (*twoNodes)->programUrl();
  const fs::path brokenLink = work_ / "sensitive" / "a-broken";
  struct Case {
    const char* what;
    std::function<void(Environment&)> change;
    std::function<void()> before, after;
    const char* warning;  // the check that must warn
    std::string reason;   // a text its line must hold
  } cases[] = {
      {"missing manual folder", [](Environment& e) { e["SUGGEST_MANUAL_FOLDER"] = (work_ / "no-such-folder").string(); },
       nullptr, nullptr, "manual folder",
       "cannot list " + (work_ / "no-such-folder").string() + ": No such file or directory"},
      {"dangling link in the sensitive folder", [](Environment&) {}, [&] { fs::create_symlink("nowhere", brokenLink); },
       [&] { fs::remove(brokenLink); }, "sensitive folder",
       "a run reads past 1 entry: open " + brokenLink.string() + ": no such file or directory"},
      {"table at the size guard", [](Environment& e) { e["SUGGEST_WAREHOUSE_DATABASE"] = kSmallDatabase; }, nullptr,
       nullptr, "statistics table",
       "2 rows: a run indexes nothing unless the table holds more than 1000000 rows"},
      {"one of two nodes does not answer", [&](Environment& e) { e["SUGGEST_ES_URL"] = twoNodesUrl; }, nullptr,
       nullptr, "cluster nodes", "1 of 2 nodes answer; a run leaves out goneNode at http://" + nowhere.address()},
      {"metrics folder missing",
       [](Environment& e) { e["SUGGEST_METRICS_FILE"] = (work_ / "no-such-folder" / "x.prom").string(); }, nullptr,
       nullptr, "metrics file",
       "cannot create a file in " + (work_ / "no-such-folder").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Environment env = environment();
    c.change(env);
    if (c.before) c.before();
    CommandOutcome outcome = run(env, {"--check"});
    if (c.after) c.after();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    const auto lines = checkLines(outcome.out);
    ASSERT_TRUE(lines.count(c.warning)) << outcome.out;
    for (const auto& [name, verdict] : lines) {
      if (name == c.warning) {
        EXPECT_TRUE(isWarning(verdict)) << name << ": " << verdict;
        EXPECT_NE(verdict.find(c.reason), std::string::npos) << name << ": " << verdict;
      } else {
        EXPECT_TRUE(isOk(verdict)) << name << ": " << verdict;
      }
    }
    expectNoSecrets(outcome);
    expectNothingWritten();
  }
}

// Every settings error at once, in the run and in the check; a SUGGEST_*
// variable the program does not know is warned about, by name only, and
// stops nothing.
TEST_F(Operations, EverySettingsErrorAtOnceAndUnknownSettingsWarnedAbout) {
  constexpr const char* kWarning = "unknown setting SUGGEST_ES_URLS; did you mean SUGGEST_ES_URL?";
  constexpr const char* kUnknownValue = "http://elastic:typo-s3cret@127.0.0.1:9";
  const std::vector<std::string> errors = {
      "SUGGEST_WAREHOUSE_HOST is not set",
      "SUGGEST_ES_URL has the scheme \"ftp\", not http or https",
      "SUGGEST_CLUSTER_WAIT_SECONDS is \"0\", not a whole number of at least 1",
  };
  Environment bad = environment();
  bad.erase("SUGGEST_METRICS_FILE");  // a stopped run would write it
  bad.erase("SUGGEST_WAREHOUSE_HOST");
  bad["SUGGEST_ES_URL"] = "ftp://127.0.0.1:9200";
  bad["SUGGEST_CLUSTER_WAIT_SECONDS"] = "0";
  bad["SUGGEST_ES_URLS"] = kUnknownValue;
  {
    SCOPED_TRACE("a run");
    CommandOutcome outcome = run(bad);
    EXPECT_EQ(outcome.exitCode, 2) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(countLines(outcome.err, kWarning), 1u) << outcome.err;
    std::string lines;
    for (const std::string& error : errors) lines += error + "\n";
    EXPECT_NE(outcome.err.find(lines), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find(kUnknownValue), std::string::npos) << "the value of an unknown setting was shown";
  }
  {
    SCOPED_TRACE("a check");
    CommandOutcome outcome = run(bad, {"--check"});
    EXPECT_EQ(outcome.exitCode, 2) << outcome.out << outcome.err;
    std::string lines;
    for (const std::string& error : errors) lines += "settings: " + error + "\n";
    EXPECT_EQ(outcome.out, lines);
    EXPECT_EQ(countLines(outcome.err, kWarning), 1u) << outcome.err;
    EXPECT_EQ(outcome.err.find(kUnknownValue), std::string::npos);
  }
  {
    SCOPED_TRACE("a check with good settings and an unknown one");
    Environment env = environment();
    env["SUGGEST_ES_URLS"] = kUnknownValue;
    CommandOutcome outcome = run(env, {"--check"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    EXPECT_EQ(countLines(outcome.err, kWarning), 1u) << outcome.err;
    EXPECT_EQ(outcome.out.find("typo-s3cret"), std::string::npos);
    EXPECT_EQ(outcome.err.find("typo-s3cret"), std::string::npos);
  }
  expectNothingWritten();
}

TEST_F(Operations, CheckReachesAnHttpsClusterWithTheRunsCaFileAndApiKey) {
  fs::create_directories(work_ / "certificates");
  auto certificates = makeTestCertificates((work_ / "certificates").string());
  ASSERT_TRUE(certificates) << certificates.error().text();
  auto standin = Standin::start("", {"--dialect", "es8", "--api-key", kApiKey, "--tls-cert", certificates->certFile,
                                     "--tls-key", certificates->keyFile});
  ASSERT_TRUE(standin) << standin.error().text();
  (*standin)->useTls(certificates->caFile);
  struct Case {
    const char* what;
    std::string caFile;
    const char* apiKey;
    const char* cluster;  // a text the cluster line must hold
    bool ok;
  } cases[] = {
      {"the right CA and key", certificates->caFile, kApiKey, "Elasticsearch 8.15.0 at https://127.0.0.1:", true},
      {"another CA", certificates->otherCaFile, kApiKey, "SSL certificate problem", false},
      {"a wrong API key", certificates->caFile, kWrongApiKey, "the cluster refused the API key (401)", false},
      {"no API key", certificates->caFile, "", "the cluster wants credentials (401)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Environment env = environment();
    env["SUGGEST_ES_URL"] = (*standin)->programUrl();
    env["SUGGEST_ES_CA_FILE"] = c.caFile;
    env["SUGGEST_ES_API_KEY"] = c.apiKey;
    CommandOutcome outcome = run(env, {"--check"});
    EXPECT_EQ(outcome.exitCode, c.ok ? 0 : 2) << outcome.out << outcome.err;
    const auto lines = checkLines(outcome.out);
    ASSERT_TRUE(lines.count("cluster")) << outcome.out;
    EXPECT_EQ(isOk(lines.at("cluster")), c.ok) << lines.at("cluster");
    EXPECT_NE(lines.at("cluster").find(c.cluster), std::string::npos) << lines.at("cluster");
    if (c.ok) {
      EXPECT_NE(lines.at("cluster").find("certificate verified"), std::string::npos);
      // The discovered node is asked over https too, with the same CA and key.
      ASSERT_TRUE(lines.count("cluster nodes")) << outcome.out;
      EXPECT_TRUE(isOk(lines.at("cluster nodes"))) << lines.at("cluster nodes");
      EXPECT_NE(lines.at("cluster nodes").find(" at https://127.0.0.1:"), std::string::npos)
          << lines.at("cluster nodes");
    }
    for (const char* key : {kApiKey, kWrongApiKey}) {
      EXPECT_EQ(outcome.out.find(key), std::string::npos) << "an API key was shown";
      EXPECT_EQ(outcome.err.find(key), std::string::npos) << "an API key was shown";
    }
  }
}

TEST_F(Operations, MetricsAfterAGoodRunAndAfterAStop) {
  CommandOutcome good = run(environment());
  ASSERT_EQ(good.exitCode, 0) << good.err.substr(0, 3000);
  const std::string afterGood = readFile(metricsFile());
  expectPromtoolAccepts(metricsFile());
  EXPECT_EQ(gauge(afterGood, "suggest_rebuild_last_run_exit_status"), 0) << afterGood;
  // Chunks overlap where ids have gaps, so rows are read more than once: the
  // gauge must say what the summary says.
  const size_t summary = good.err.find("summary: rows read ");
  ASSERT_NE(summary, std::string::npos) << good.err;
  EXPECT_EQ(gauge(afterGood, "suggest_rebuild_rows_read"), std::strtod(good.err.c_str() + summary + 19, nullptr));
  EXPECT_GE(gauge(afterGood, "suggest_rebuild_rows_read"), kRows) << afterGood;
  EXPECT_EQ(gauge(afterGood, "suggest_rebuild_documents_delivered"), kRows / kPassEvery) << afterGood;
  EXPECT_EQ(gauge(afterGood, "suggest_rebuild_word_map_keywords"), kRows / kPassEvery) << afterGood;
  EXPECT_EQ(gauge(afterGood, "suggest_rebuild_chunks_failed"), 0) << afterGood;
  const std::optional<double> success = lastSuccessIn(afterGood);
  ASSERT_TRUE(success.has_value()) << afterGood;
  EXPECT_EQ(*success, gauge(afterGood, "suggest_rebuild_last_run_timestamp_seconds"));
  // Standard error was a file: no progress line, nothing that rewrites a line.
  EXPECT_EQ(good.err.find(" rows/s, "), std::string::npos);
  EXPECT_EQ(good.err.find("\x1b["), std::string::npos);
  EXPECT_EQ(good.err.find('\r'), std::string::npos);
  EXPECT_EQ(good.out.find('\r'), std::string::npos);

  // The ERP login fails: the run stops (exit 2) before the first row.
  Environment env = environment();
  env["SUGGEST_ERP_PASSWORD"] = "not-the-password";
  CommandOutcome stopped = run(env);
  ASSERT_EQ(stopped.exitCode, 2) << stopped.err;
  const std::string afterStop = readFile(metricsFile());
  expectPromtoolAccepts(metricsFile());
  EXPECT_EQ(gauge(afterStop, "suggest_rebuild_last_run_exit_status"), 2) << afterStop;
  EXPECT_EQ(lastSuccessIn(afterStop), success) << afterStop;
  EXPECT_GT(gauge(afterStop, "suggest_rebuild_last_run_timestamp_seconds"), 0);
  EXPECT_EQ(gauge(afterStop, "suggest_rebuild_rows_read"), 0) << afterStop;
  expectNoSecrets(stopped);

  // A metrics folder that the program's user may not write to, as the
  // service's dynamic user meets one; root writes anywhere, so this run is
  // nobody's. The failure is logged, the stop's exit status stands, and the
  // file there is left as it was.
  auto install = UnprivilegedInstall::make();
  ASSERT_TRUE(install.ok()) << install.error().text();
  const fs::path closed = fs::path((*install)->writable()) / "closed";
  fs::create_directory(closed);
  writeFile(closed / "suggest-rebuild.prom", "kept 1\n");
  fs::permissions(closed, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  (*install)->pointAtCopies(env);
  env["SUGGEST_METRICS_FILE"] = (closed / "suggest-rebuild.prom").string();
  CommandOutcome refused = runCommand((*install)->argv(), env, (*install)->writable(), seconds(120));
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_NE(refused.err.find("metrics file " + env["SUGGEST_METRICS_FILE"] + ": cannot create "), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find(": Permission denied"), std::string::npos) << refused.err;
  EXPECT_EQ(readFile(closed / "suggest-rebuild.prom"), "kept 1\n");
}

// A sensitive folder that cannot be listed stops the run at its load, before
// any chunk is read, and the metrics file says so; a manual folder that cannot
// be listed is logged and passed.
TEST_F(Operations, ASensitiveFolderThatCannotBeListedStopsTheRun) {
  const std::string missingManual = (work_ / "no-manual").string();
  const struct {
    std::string folder;
    std::string reason;
  } cases[] = {
      {(work_ / "no-sensitive").string(), "No such file or directory"},
      {(work_ / "sensitive" / "words.txt").string(), "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Environment env = environment();
    env["SUGGEST_SENSITIVE_FOLDER"] = c.folder;
    env["SUGGEST_MANUAL_FOLDER"] = missingManual;
    fs::remove(metricsFile());
    CommandOutcome stopped = run(env);
    EXPECT_EQ(stopped.exitCode, 2) << stopped.err;
    EXPECT_EQ(countLines(stopped.err, "SUGGEST_SENSITIVE_FOLDER: cannot list " + c.folder + ": " + c.reason), 1u)
        << stopped.err;
    EXPECT_EQ(countLines(stopped.err,
                         "SUGGEST_MANUAL_FOLDER: cannot list " + missingManual + ": No such file or directory"),
              1u)
        << stopped.err;
    // The dumps of the ERP and of the manual weights, the manual one empty,
    // and nothing after them: no sensitive dump, no count, no chunk.
    EXPECT_EQ(countLines(stopped.out, "map["), 3u) << stopped.out;
    EXPECT_NE(stopped.out.find("\nmap[]\n"), std::string::npos) << stopped.out;
    EXPECT_EQ(stopped.out.find("count="), std::string::npos) << stopped.out;
    EXPECT_EQ(stopped.out.find(" doing."), std::string::npos) << stopped.out;
    EXPECT_EQ(stopped.out.find("Cost "), std::string::npos) << stopped.out;
    auto docs = standin_->documents();
    ASSERT_TRUE(docs) << docs.error().text();
    EXPECT_TRUE(docs->empty()) << docs->size() << " documents were indexed";
    EXPECT_NE(standinGet(standin_->port(), "/_standin/stats").find("\"bulk_requests\":0"), std::string::npos);
    const std::string metrics = readFile(metricsFile());
    EXPECT_EQ(gauge(metrics, "suggest_rebuild_last_run_exit_status"), 2) << metrics;
    EXPECT_EQ(gauge(metrics, "suggest_rebuild_rows_read"), 0) << metrics;
  }
}

TEST_F(Operations, ProgressShowsOnATerminalAndAnUnwritableMetricsFileChangesNoExitStatus) {
  Environment env = environment();
  const std::string unwritable = (work_ / "no-such-dir" / "suggest-rebuild.prom").string();
  env["SUGGEST_METRICS_FILE"] = unwritable;
  // script gives the program a pseudo-terminal for both outputs and copies
  // what appears on it to its own standard output.
  CommandOutcome outcome =
      runCommand({"script", "-q", "-e", "-c", programPath(), "/dev/null"}, env, work_.string(), seconds(300));
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out.substr(0, 3000);
  EXPECT_NE(outcome.out.find("chunks 151/151, "), std::string::npos) << "no final progress line";
  EXPECT_NE(outcome.out.find(" documents delivered, "), std::string::npos);
  EXPECT_NE(outcome.out.find("\r\x1b[K"), std::string::npos) << "the line does not rewrite itself";
  EXPECT_NE(outcome.out.find("metrics file " + unwritable), std::string::npos) << "the failure was not logged";
  EXPECT_NE(outcome.out.find("Cost "), std::string::npos);
}

}  // namespace
}  // namespace suggest::testing
