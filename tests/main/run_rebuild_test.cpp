// End-to-end runs of suggest-rebuild in SUGGEST_INDEX_MODE=rebuild against a
// private MariaDB and the Elasticsearch stand-in, in a typed and a typeless
// mapping dialect: what users see through the alias after good, failed and
// killed runs, and which generations are left behind.
//
// The dialects are Elasticsearch 6.x, whose mappings sit under the mapping
// type's name, and 8.x, which takes them without one and refuses a type.
//
// The statistics table holds 1,000,010 rows; every 50th carries a keyword
// kw<n> that passes every rule, so a full run delivers the 20,000 documents
// kw<n>. A second database holds the same rows changed: kw50 left the table
// and kwnew came in; a second sensitive folder makes kw100 sensitive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/main/run_harness.h"
#include "tests/main/run_suite.h"
#include "tests/support/mariadb_server.h"

namespace suggest::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr int64_t kRows = 1'000'010;
constexpr int kPassEvery = 50;
constexpr const char* kAlias = "search_suggest_index";
constexpr const char* kChangedDatabase = "e2eRebuildChanged";
constexpr const char* kSmallDatabase = "e2eRebuildSmall";
constexpr const char* kRenamedDatabase = "e2eRebuildRenamed";    // year_pv renamed
constexpr const char* kNoSearchesDatabase = "e2eRebuildNoSearches";  // no row gives a document

int64_t idOfRow(int64_t n) { return n + n / 2; }

// One mapping dialect of the stand-in and what its index reads back as.
struct Dialect {
  const char* name;
  std::vector<std::string> standinArgs;
  const char* mappingsHead;  // how GET /<index> begins the shipped mapping
};

std::ostream& operator<<(std::ostream& out, const Dialect& d) { return out << d.name; }

const Dialect kDialects[] = {
    {"es6", {"--dialect", "es6"}, "\"mappings\":{\"search_suggest_type\":{\"properties\":{"},
    {"es8", {"--dialect", "es8"}, "\"mappings\":{\"properties\":{"},
};

std::vector<std::string> allMatches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) found.push_back((*it)[1]);
  return found;
}

class RunRebuildTest : public RunSuite, public ::testing::WithParamInterface<Dialect> {
 protected:
  static void SetUpTestSuite() {
    if (!openSuite("e2e-rebuild")) return;
    fs::create_directories(work_ / "sensitive-more");
    writeFile(work_ / "manual" / "weights.txt", "lumo bag|7\n");
    writeFile(work_ / "sensitive" / "words.txt", "赌博\n");
    writeFile(work_ / "sensitive-more" / "words.txt", "赌博\nkw100\n");

    KeywordRows made = keywordRows(kRows, kPassEvery, idOfRow);
    base_.insert(made.passing.begin(), made.passing.end());
    const std::string changed = kChangedDatabase, small = kSmallDatabase;
    loadTables(made.rows,
               "CREATE DATABASE IF NOT EXISTS " + changed + " CHARACTER SET utf8mb4;"
               "CREATE DATABASE IF NOT EXISTS " + small + " CHARACTER SET utf8mb4;"
               "GRANT ALL ON " + changed + ".* TO 'suggest'@'127.0.0.1';"
               "GRANT ALL ON " + small + ".* TO 'suggest'@'127.0.0.1';"
               "DROP TABLE IF EXISTS " + changed + ".app_search_keyword_year_week_p_day;" +
               createStatisticsTableSql(changed + ".app_search_keyword_year_week_p_day") +
               "INSERT INTO " + changed + ".app_search_keyword_year_week_p_day"
               " SELECT * FROM app_search_keyword_year_week_p_day WHERE keyword <> 'kw50';"
               "INSERT INTO " + changed + ".app_search_keyword_year_week_p_day VALUES"
               " (" + std::to_string(idOfRow(kRows) + 1) + ", 'kwnew', 10, 5, 0, 0, 0, 0, '2026-12-21');"
               "DROP TABLE IF EXISTS " + small + ".app_search_keyword_year_week_p_day;"
               "CREATE TABLE " + small + ".app_search_keyword_year_week_p_day"
               " AS SELECT * FROM app_search_keyword_year_week_p_day ORDER BY id LIMIT 1000;",
               kErpRowsSql);
    for (const auto& [database, column, expression] :
         {std::tuple{kRenamedDatabase, "year_pv", "year_pv AS year_searches"},
          std::tuple{kNoSearchesDatabase, "year_pv", "0 AS year_pv"}}) {
      if (Status made = makeStatisticsView(database, column, expression); !made) failSuite(made.error().text());
    }
    changed_ = base_;
    changed_.erase("kw50");   // left the table
    changed_.erase("kw100");  // became sensitive
    changed_.insert("kwnew");
  }

  void SetUp() override {
    RunSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startStandin("", GetParam().standinArgs);
  }

  Environment environment(bool rebuild = true) const {
    Environment env = runEnvironment(*standin_);
    env["SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS"] = "20";
    if (rebuild) env["SUGGEST_INDEX_MODE"] = "rebuild";
    return env;
  }

  // A run of the program. Generations are named by the second a run starts
  // in, and the runs here take about a second: each run starts after the
  // second in which the one before ended, so that no name is taken by it.
  static RunOutcome runOnce(const std::map<std::string, std::string>& env,
                            const std::function<bool(const std::string&)>& killWhen = nullptr) {
    while (std::time(nullptr) <= lastRunEnd_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RunOutcome run = killWhen ? runProgramUntil(env, seconds(180), killWhen) : runProgram(env, seconds(180));
    lastRunEnd_ = std::time(nullptr);
    return run;
  }

  // A rebuild that must succeed; returns the generation it made live.
  std::string rebuild(std::map<std::string, std::string> env) {
    RunOutcome run = runOnce(env);
    EXPECT_EQ(run.exitCode, 0) << tail(run.err);
    EXPECT_NE(run.out.find("\nCost "), std::string::npos);
    EXPECT_EQ(run.out.find("rebuild"), std::string::npos) << "standard output keeps the old lines only";
    std::vector<std::string> live = aliasTargets();
    EXPECT_EQ(live.size(), 1u);
    return live.empty() ? std::string() : live.front();
  }

  // The indices the alias names; none when it does not exist.
  std::vector<std::string> aliasTargets() {
    Result<std::string> body = standin_->get(std::string("/_alias/") + kAlias);
    if (!body) return {};
    return allMatches(*body, std::regex("\"([^\"]+)\":\\{\"aliases\""));
  }

  std::set<std::string> indexNames() {
    Result<std::string> body = standin_->get("/_cat/indices?format=json&h=index");
    EXPECT_TRUE(body) << body.error().text();
    auto names = body ? allMatches(*body, std::regex("\"index\":\"([^\"]+)\"")) : std::vector<std::string>();
    return {names.begin(), names.end()};
  }

  std::string setting(const std::string& index, const std::string& key) {
    Result<std::string> body = standin_->get("/" + index + "/_settings?flat_settings=true");
    EXPECT_TRUE(body) << body.error().text();
    auto values = body ? allMatches(*body, std::regex("\"index\\." + key + "\":\"([^\"]*)\"")) : std::vector<std::string>();
    return values.empty() ? std::string("(unset)") : values.front();
  }

  // The keywords of the documents stored in one index.
  std::set<std::string> keywordsIn(const std::string& index) {
    std::set<std::string> keywords;
    auto docs = standin_->documents();
    EXPECT_TRUE(docs) << docs.error().text();
    if (!docs) return keywords;
    const std::regex keyword("^\\{\"keyword\":\"([^\"]+)\"");
    for (const StoredDocument& doc : *docs) {
      std::smatch m;
      if (doc.index != index) continue;
      EXPECT_TRUE(std::regex_search(doc.source, m, keyword)) << doc.source;
      EXPECT_EQ(doc.id, md5Hex(m[1].str()));
      keywords.insert(m[1]);
    }
    return keywords;
  }

  static std::vector<std::string> difference(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
  }

  void expectServes(const std::string& index, const std::set<std::string>& expected) {
    const std::set<std::string> stored = keywordsIn(index);
    const auto missing = difference(expected, stored), extra = difference(stored, expected);
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing from " << index << ", first " << missing.front();
    EXPECT_TRUE(extra.empty()) << extra.size() << " extra in " << index << ", first " << extra.front();
    Result<std::string> count = standin_->get(std::string("/") + kAlias + "/_count");
    ASSERT_TRUE(count) << count.error().text();
    EXPECT_NE(count->find("\"count\":" + std::to_string(expected.size()) + ","), std::string::npos) << *count;
  }

  static inline std::time_t lastRunEnd_ = 0;
  static inline std::set<std::string> base_, changed_;
};

TEST_P(RunRebuildTest, ServesExactlyTheNewRowsAfterAnUpsertRun) {
  RunOutcome upsert = runOnce(environment(false));
  ASSERT_EQ(upsert.exitCode, 0) << tail(upsert.err);
  ASSERT_EQ(indexNames(), std::set<std::string>{kAlias}) << "an upsert run writes the concrete index";

  auto env = environment();
  env["SUGGEST_WAREHOUSE_DATABASE"] = kChangedDatabase;
  env["SUGGEST_SENSITIVE_FOLDER"] = (work_ / "sensitive-more").string();
  RunOutcome run = runOnce(env);
  ASSERT_EQ(run.exitCode, 0) << tail(run.err);
  const std::vector<std::string> live = aliasTargets();
  ASSERT_EQ(live.size(), 1u);
  const std::string& generation = live.front();
  EXPECT_TRUE(std::regex_match(generation, std::regex("search_suggest_index-20[0-9]{12}"))) << generation;
  // The old concrete index went in the call that set the alias.
  EXPECT_EQ(indexNames(), std::set<std::string>{generation});
  expectServes(generation, changed_);
  // The load's settings are gone: the shipped file's values are back.
  EXPECT_EQ(setting(generation, "number_of_replicas"), "1");
  EXPECT_EQ(setting(generation, "refresh_interval"), "1s");
  Result<std::string> index = standin_->get("/" + generation);
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_NE(index->find(GetParam().mappingsHead), std::string::npos) << *index;

  EXPECT_EQ(run.out.find("rebuild"), std::string::npos) << "standard output keeps the old lines only";
  EXPECT_EQ(countLines(run.out, " done."), 151u);
  const std::string counted = std::to_string(changed_.size()) + " documents counted, " +
                              std::to_string(changed_.size()) + " distinct documents delivered";
  for (const std::string& line : {std::string("rebuild: created generation "), std::string("rebuild: check of "), counted,
                                 std::string("rebuild: alias search_suggest_index moved to "),
                                 std::string("the concrete index search_suggest_index, removed in the same call")}) {
    EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << tail(run.err);
  }
}

TEST_P(RunRebuildTest, AFailedRebuildLeavesTheAliasOnThePreviousGeneration) {
  const std::string previous = rebuild(environment());
  ASSERT_FALSE(previous.empty());
  // Items refused with 400 are not sent again: the run loses them.
  ASSERT_TRUE(standin_->control("/_standin/item-status?status=400&requests=1&items=10"));
  RunOutcome run = runOnce(environment());
  EXPECT_EQ(run.exitCode, 1) << tail(run.err);
  EXPECT_EQ(aliasTargets(), std::vector<std::string>{previous});
  EXPECT_EQ(indexNames(), std::set<std::string>{previous}) << "the failed run's generation must be deleted";
  expectServes(previous, base_);
  EXPECT_NE(run.err.find("rebuild: the load failed, the alias search_suggest_index is not moved"),
            std::string::npos) << tail(run.err);
  EXPECT_NE(run.err.find("rebuild: deleted the new generation "), std::string::npos) << tail(run.err);
  EXPECT_EQ(run.out.find("rebuild"), std::string::npos);

  // A night that gives no document loses nothing, yet its empty generation
  // must not go live.
  auto env = environment();
  env["SUGGEST_WAREHOUSE_DATABASE"] = kNoSearchesDatabase;
  RunOutcome empty = runOnce(env);
  EXPECT_EQ(empty.exitCode, 1) << tail(empty.err);
  EXPECT_EQ(aliasTargets(), std::vector<std::string>{previous});
  EXPECT_EQ(indexNames(), std::set<std::string>{previous}) << "the empty generation must be deleted";
  expectServes(previous, base_);
  EXPECT_NE(empty.err.find("rebuild: the load failed, the alias search_suggest_index is not moved: "
                           "no document was delivered: "),
            std::string::npos)
      << tail(empty.err);
}

TEST_P(RunRebuildTest, KeepsTheLiveGenerationAndTheOneBeforeIt) {
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) made.push_back(rebuild(environment()));
  ASSERT_EQ(std::set<std::string>(made.begin(), made.end()).size(), 3u) << "each run makes a generation of its own";
  EXPECT_EQ(aliasTargets(), std::vector<std::string>{made[2]});
  EXPECT_EQ(indexNames(), (std::set<std::string>{made[1], made[2]}));
  expectServes(made[2], base_);
}

TEST_P(RunRebuildTest, TheNextRebuildDeletesTheOrphanOfAKilledOne) {
  const std::string previous = rebuild(environment());
  // Slow commits keep the killed run in its load; its first chunk done is
  // long before its check, however fast the machine reads.
  ASSERT_TRUE(standin_->control("/_standin/delay?ms=300&requests=1000000"));
  RunOutcome killed = runOnce(environment(), [](const std::string& out) {
    return out.find(" done.") != std::string::npos;
  });
  ASSERT_EQ(killed.exitCode, -1) << "the run ended before it was killed\n" << tail(killed.err);
  std::set<std::string> names = indexNames();
  ASSERT_EQ(names.size(), 2u) << "the killed run leaves its generation behind";
  names.erase(previous);
  const std::string orphan = *names.begin();
  EXPECT_EQ(setting(orphan, "refresh_interval"), "-1");
  EXPECT_EQ(aliasTargets(), std::vector<std::string>{previous});

  ASSERT_TRUE(standin_->control("/_standin/delay?ms=0&requests=0"));
  RunOutcome run = runOnce(environment());
  ASSERT_EQ(run.exitCode, 0) << tail(run.err);
  const std::vector<std::string> live = aliasTargets();
  ASSERT_EQ(live.size(), 1u);
  // The orphan is newer than the previous generation, but only a generation
  // that passed its check is kept for a roll-back.
  EXPECT_EQ(indexNames(), (std::set<std::string>{previous, live.front()}));
  EXPECT_NE(run.err.find("rebuild: deleted generation " + orphan + ": it never passed its check"), std::string::npos)
      << tail(run.err);
}

// Stops and settings errors create nothing, and never touch an index the run
// did not make.
TEST_P(RunRebuildTest, CreatesNothingWhenItStopsOrHasNothingToLoad) {
  {
    SCOPED_TRACE("a settings file that is not a JSON object, or cannot be read");
    const fs::path bad = work_ / "settings-array.json";
    writeFile(bad, "[1,2]");
    for (const std::string& path : {bad.string(), (work_ / "no-such-settings.json").string()}) {
      auto env = environment();
      env["SUGGEST_INDEX_SETTINGS_FILE"] = path;
      RunOutcome run = runProgram(env, seconds(60));
      EXPECT_EQ(run.exitCode, 2) << tail(run.err);
      EXPECT_NE(run.err.find("SUGGEST_INDEX_SETTINGS_FILE: "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
      EXPECT_TRUE(run.out.empty()) << run.out;
    }
  }
  {
    SCOPED_TRACE("a table with a renamed column");
    auto env = environment();
    env["SUGGEST_WAREHOUSE_DATABASE"] = kRenamedDatabase;
    RunOutcome run = runProgram(env, seconds(60));
    EXPECT_EQ(run.exitCode, 2) << tail(run.err);
    EXPECT_NE(run.err.find("column 2 is year_searches, expected year_pv"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("rebuild:"), std::string::npos) << run.err;
  }
  {
    SCOPED_TRACE("a table not above 1,000,000 rows");
    auto env = environment();
    env["SUGGEST_WAREHOUSE_DATABASE"] = kSmallDatabase;
    RunOutcome run = runProgram(env, seconds(60));
    EXPECT_EQ(run.exitCode, 0) << tail(run.err);
    EXPECT_EQ(run.err.find("rebuild:"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(indexNames().empty());
  {
    SCOPED_TRACE("the generation's name is taken");
    // Every name the run could take in the next minute already exists.
    const auto now = std::chrono::system_clock::now();
    std::set<std::string> taken;
    for (int s = -2; s < 60; ++s) {
      const std::time_t t = std::chrono::system_clock::to_time_t(now + seconds(s));
      std::tm utc{};
      gmtime_r(&t, &utc);
      char name[64];
      std::strftime(name, sizeof name, "search_suggest_index-%Y%m%d%H%M%S", &utc);
      taken.insert(name);
    }
    for (const std::string& name : taken) ASSERT_TRUE(standin_->put("/" + name));
    RunOutcome run = runOnce(environment());
    EXPECT_EQ(run.exitCode, 2) << tail(run.err);
    EXPECT_NE(run.err.find("exists already and is not written over"), std::string::npos) << tail(run.err);
    EXPECT_EQ(run.out.find("Cost "), std::string::npos);
    EXPECT_EQ(run.out.find(" doing."), std::string::npos);
    EXPECT_EQ(indexNames(), taken);
    EXPECT_TRUE(aliasTargets().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, RunRebuildTest, ::testing::ValuesIn(kDialects),
                         [](const ::testing::TestParamInfo<Dialect>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace suggest::testing
