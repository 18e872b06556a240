// The suggest command end to end: a rebuild of the statistics table into the
// Elasticsearch stand-in, then what the search box offers for prefixes
// through the alias; an index of upsert runs, which has no prefix fields;
// the errors of a cluster that cannot be asked; and the process marked not
// dumpable once it holds the cluster's key.
//
// The statistics table holds 1,000,010 rows (just over the size guard), every
// 50th a keyword kw<n> that passes every rule, and four keywords of a shop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/main/command_runner.h"
#include "tests/main/run_harness.h"
#include "tests/main/run_suite.h"
#include "tests/support/mariadb_server.h"

namespace suggest::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr int64_t kRows = 1'000'010;
constexpr int kPassEvery = 50;

int64_t idOfRow(int64_t n) { return n; }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string keywordOf(const std::string& line) { return line.substr(0, line.find('\t')); }

CommandOutcome suggestCommand(const Environment& env, std::vector<std::string> args) {
  args.insert(args.begin(), {programPath(), "suggest"});
  return runCommand(args, env, fs::temp_directory_path().string(), seconds(60));
}

class SuggestRunTest : public RunSuite {
 protected:
  static void SetUpTestSuite() {
    if (!openSuite("e2e-suggest")) return;
    const int64_t next = idOfRow(kRows);
    // Upper case and Traditional Chinese reach the index normalised.
    loadTables(keywordRows(kRows, kPassEvery, idOfRow).rows,
               "INSERT INTO app_search_keyword_year_week_p_day VALUES"
               " (" + std::to_string(next + 1) + ", 'GUCCI BAG', 300, 60, 0, 0, 0, 0, '2026-12-20'),"
               " (" + std::to_string(next + 2) + ", 'gucci 包包', 100, 20, 0, 0, 0, 0, '2026-12-20'),"
               " (" + std::to_string(next + 3) + ", '運動鞋 女', 200, 40, 0, 0, 0, 0, '2026-12-20'),"
               " (" + std::to_string(next + 4) + ", 'nike', 500, 100, 0, 0, 0, 0, '2026-12-20');",
               kErpRowsSql);
  }

  void SetUp() override {
    RunSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startStandin("", {"--dialect", "es8"});
  }

  // The cluster's settings and nothing else: no database is named.
  Environment clusterOnly() const { return {{"SUGGEST_ES_URL", standin_->programUrl()}}; }

  // The lines the search box should show for a prefix, from the documents the
  // stand-in holds: keyword or pinyin beginning with it, by rank, ties by _id.
  std::vector<std::string> expectedLines(const std::string& prefix, size_t size) {
    auto docs = standin_->documents();
    EXPECT_TRUE(docs.ok());
    struct Row {
      double rank;
      std::string id, line;
    };
    std::vector<Row> rows;
    simdjson::dom::parser parser;
    for (const StoredDocument& doc : docs.ok() ? *docs : std::vector<StoredDocument>{}) {
      simdjson::dom::object source = parser.parse(doc.source).get_object().value();
      const std::string keyword(source["keyword"].get_string().value());
      const std::string pinyin(source["keywordPinYin"].get_string().value());
      if (keyword.rfind(prefix, 0) != 0 && pinyin.rfind(prefix, 0) != 0) continue;
      const std::string text = doc.source;
      const size_t at = text.find("\"wordRank\":") + 11;
      rows.push_back({source["wordRank"].get_double().value(), doc.id,
                      keyword + "\t" + pinyin + "\t" + text.substr(at, text.find_first_of(",}", at) - at)});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      const float x = static_cast<float>(std::log10(a.rank + 1)), y = static_cast<float>(std::log10(b.rank + 1));
      return x != y ? x > y : a.id < b.id;
    });
    std::vector<std::string> lines;
    for (size_t i = 0; i < rows.size() && i < size; ++i) lines.push_back(rows[i].line);
    return lines;
  }
};

TEST_F(SuggestRunTest, AfterARebuildShowsTheBestRankedKeywordsForAPrefix) {
  Environment env = runEnvironment(*standin_);
  env["SUGGEST_INDEX_MODE"] = "rebuild";
  RunOutcome run = runProgram(env, seconds(180));
  ASSERT_EQ(run.exitCode, 0) << tail(run.err);

  struct Case {
    std::vector<std::string> args;
    std::set<std::string> keywords;  // all of them, when size allows
  } cases[] = {
      {{"gucci b"}, {"gucci bag", "gucci 包包"}},  // one prefix, two spellings of the keyword
      {{"GUCCI B"}, {"gucci bag", "gucci 包包"}},  // lower-cased by the mapping's search analyzer
      {{"运动"}, {"运动鞋 女"}},                    // the keyword as the index holds it, Simplified
      {{"yundongxie n"}, {"运动鞋 女"}},            // its pinyin
      {{"n"}, {"nike"}},
      {{"kw10000"}, {"kw10000", "kw100000", "kw1000000"}},
  };
  for (const Case& c : cases) {
    CommandOutcome outcome = suggestCommand(clusterOnly(), c.args);
    EXPECT_EQ(outcome.exitCode, 0) << c.args[0] << ": " << outcome.err;
    EXPECT_EQ(outcome.err, "") << c.args[0];
    const std::vector<std::string> lines = linesOf(outcome.out);
    std::set<std::string> keywords;
    for (const std::string& line : lines) keywords.insert(keywordOf(line));
    EXPECT_EQ(keywords, c.keywords) << c.args[0] << ":\n" << outcome.out;
    std::string lower = c.args[0];
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lines, expectedLines(lower, 10)) << c.args[0];
  }

  // The size bounds the list, best first.
  CommandOutcome three = suggestCommand(clusterOnly(), {"kw", "--size", "3"});
  EXPECT_EQ(three.exitCode, 0) << three.err;
  EXPECT_EQ(linesOf(three.out), expectedLines("kw", 3));
  CommandOutcome ten = suggestCommand(clusterOnly(), {"kw"});
  EXPECT_EQ(linesOf(ten.out).size(), 10u);

  CommandOutcome none = suggestCommand(clusterOnly(), {"no such keyword"});
  EXPECT_EQ(none.exitCode, 1) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
}

TEST_F(SuggestRunTest, AnIndexOfUpsertRunsOffersNothing) {
  RunOutcome run = runProgram(runEnvironment(*standin_), seconds(180));
  ASSERT_EQ(run.exitCode, 0) << tail(run.err);
  // The documents are there, but the index was mapped by the writes, without
  // the prefix sub-fields that the query searches.
  ASSERT_FALSE(expectedLines("gucci", 10).empty());
  CommandOutcome outcome = suggestCommand(clusterOnly(), {"gucci"});
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  EXPECT_EQ(outcome.out, "");
}

// Without a database: the cluster alone.
class SuggestErrorsTest : public ::testing::Test {};

TEST_F(SuggestErrorsTest, ACommandThatCannotAskTheClusterExitsWith2) {
  auto keyed = Standin::start("", {"--api-key", "c3VnZ2VzdDpzM2NyZXQ="});
  ASSERT_TRUE(keyed.ok()) << keyed.error().text();
  Standin& node = **keyed;
  char folder[] = "/tmp/suggest-key-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string keyFile = std::string(folder) + "/es-api-key";
  writeFile(keyFile, "c3VnZ2VzdDpzM2NyZXQ=\n");
  ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);  // a secret others may read is refused
  const std::string url = node.programUrl();

  struct Case {
    const char* what;
    Environment env;
    const char* err;
  } cases[] = {
      {"no key", {{"SUGGEST_ES_URL", url}}, "Error 401 (Unauthorized)"},
      {"the key, but no index yet", {{"SUGGEST_ES_URL", url}, {"SUGGEST_ES_API_KEY_FILE", keyFile}},
       "no such index [search_suggest_index]"},
      {"a setting that cannot be used", {{"SUGGEST_ES_URL", url}, {"SUGGEST_ES_REQUEST_TIMEOUT_SECONDS", "soon"}},
       "SUGGEST_ES_REQUEST_TIMEOUT_SECONDS is \"soon\""},
      {"nobody listening", {{"SUGGEST_ES_URL", "http://127.0.0.1:1"}}, "suggest: "},
  };
  for (const Case& c : cases) {
    CommandOutcome outcome = suggestCommand(c.env, {"gucci"});
    EXPECT_EQ(outcome.exitCode, 2) << c.what << ": " << outcome.err;
    EXPECT_EQ(outcome.out, "") << c.what;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << c.what << ": " << outcome.err;
    EXPECT_EQ(outcome.err.find("s3cret"), std::string::npos) << c.what;
  }

  // A cluster that holds the request: the request timeout ends the command.
  ASSERT_TRUE(node.control("/_standin/hold?seconds=30").ok());
  CommandOutcome held = suggestCommand(
      {{"SUGGEST_ES_URL", url}, {"SUGGEST_ES_API_KEY_FILE", keyFile}, {"SUGGEST_ES_REQUEST_TIMEOUT_SECONDS", "1"}},
      {"gucci"});
  EXPECT_EQ(held.exitCode, 2) << held.err;
  EXPECT_NE(held.err.find("no reply within the request timeout"), std::string::npos) << held.err;
  ASSERT_TRUE(node.control("/_standin/hold?seconds=0").ok());
  fs::remove_all(folder);
}

// Once the command has read the API key, the process is not dumpable: the
// kernel then gives its /proc files to root, whatever user it runs as.
// Watched as another user than root, whose own files those would be.
TEST_F(SuggestErrorsTest, TheProcessIsNotDumpableOnceItHoldsTheKey) {
  auto started = Standin::start("", {"--api-key", "c3VnZ2VzdDpzM2NyZXQ="});
  ASSERT_TRUE(started.ok()) << started.error().text();
  Standin& node = **started;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
  constexpr uid_t kNobody = 65534;
  // A copy that the other user may run, whatever the build folder's modes.
  char folder[] = "/tmp/suggest-dump-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  ASSERT_EQ(::chmod(folder, 0755), 0);
  const std::string program = std::string(folder) + "/suggest-rebuild";
  fs::copy_file(programPath(), program);
  const std::string keyFile = std::string(folder) + "/es-api-key";
  writeFile(keyFile, "c3VnZ2VzdDpzM2NyZXQ=");
  ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);
  ASSERT_EQ(::chown(keyFile.c_str(), kNobody, kNobody), 0);
  ASSERT_TRUE(node.control("/_standin/hold?seconds=60").ok());

  const std::string url = "SUGGEST_ES_URL=" + node.programUrl();
  const std::string key = "SUGGEST_ES_API_KEY_FILE=" + keyFile;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(125);
    const char* argv[] = {program.c_str(), "suggest", "gucci", nullptr};
    const char* envp[] = {url.c_str(), key.c_str(), nullptr};
    ::execve(program.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(126);
  }
  // The search request waits at the held stand-in, on a connection of its
  // own beside the one asking here, after the key was read.
  bool asked = false;
  for (int i = 0; i < 1000 && !asked; ++i) {
    auto stats = node.get("/_standin/stats");
    asked = stats.ok() && stats->find("\"connections\":2") != std::string::npos;
    if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  struct stat status {};
  const bool seen = ::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &status) == 0;
  const std::string owners = readFile("/proc/" + std::to_string(pid) + "/status");
  ASSERT_TRUE(node.control("/_standin/hold?seconds=0").ok());
  int exitStatus = 0;
  ::waitpid(pid, &exitStatus, 0);
  fs::remove_all(folder);

  ASSERT_TRUE(asked) << "the command never asked the cluster";
  ASSERT_TRUE(seen);
  EXPECT_NE(owners.find("\nUid:\t65534\t"), std::string::npos) << owners;
  EXPECT_EQ(status.st_uid, 0u) << "the process's /proc files are its own user's: it is dumpable";
  EXPECT_TRUE(WIFEXITED(exitStatus)) << exitStatus;
}

}  // namespace
}  // namespace suggest::testing
