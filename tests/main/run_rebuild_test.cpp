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
// and kwnew came in; a second sensitive folder makes kw100 sensitive. A
// third holds every row, but three of four keywords without searches: a
// partial load, above the size guard, that yields 5,000 documents.
//
// Every run talks to the stand-in through a relay (tests/support) that
// drops, holds or refuses chosen replies: the faults of the rebuild's
// table of failures, each ending with the alias on a complete, mapped,
// checked generation and the roll-back checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <filesystem>
#include <future>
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
#include "tests/support/reply_relay.h"
#include "tests/support/standin_process.h"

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
constexpr const char* kPartialDatabase = "e2eRebuildPartial";
constexpr size_t kFields = 19;  // members of a document

int64_t idOfRow(int64_t n) { return n + n / 2; }

// One mapping dialect of the stand-in and what its index reads back as.
struct Dialect {
  const char* name;
  std::vector<std::string> standinArgs;
  const char* mappingsHead;  // how GET /<index> begins the shipped mapping
};

std::ostream& operator<<(std::ostream& out, const Dialect& d) { return out << d.name; }

const Dialect kDialects[] = {
    {"es6", {"--dialect", "es6"}, "\"mappings\":{\"search_suggest_type\":{\"_meta\":{\"suggest_rebuild\":"},
    {"es8", {"--dialect", "es8"}, "\"mappings\":{\"_meta\":{\"suggest_rebuild\":"},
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
    const std::string changed = kChangedDatabase, small = kSmallDatabase, partial = kPartialDatabase;
    loadTables(made.rows,
               "CREATE DATABASE IF NOT EXISTS " + changed + " CHARACTER SET utf8mb4;"
               "CREATE DATABASE IF NOT EXISTS " + small + " CHARACTER SET utf8mb4;"
               "CREATE DATABASE IF NOT EXISTS " + partial + " CHARACTER SET utf8mb4;"
               "GRANT ALL ON " + changed + ".* TO 'suggest'@'127.0.0.1';"
               "GRANT ALL ON " + small + ".* TO 'suggest'@'127.0.0.1';"
               "GRANT ALL ON " + partial + ".* TO 'suggest'@'127.0.0.1';"
               "DROP TABLE IF EXISTS " + partial + ".app_search_keyword_year_week_p_day;" +
               createStatisticsTableSql(partial + ".app_search_keyword_year_week_p_day") +
               "INSERT INTO " + partial + ".app_search_keyword_year_week_p_day SELECT id, keyword,"
               " IF(id MOD 4 = 0, year_pv, 0), IF(id MOD 4 = 0, year_product_click_count, 0), year_add_cart_count,"
               " week_pv, week_product_click_count, week_add_cart_count, p_day"
               " FROM app_search_keyword_year_week_p_day;"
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
    // The stand-in publishes the relay's address, so that discovery keeps
    // the program on the relay.
    auto relay = ReplyRelay::start();
    ASSERT_TRUE(relay.ok()) << relay.error().text();
    relay_ = std::move(relay.value());
    std::vector<std::string> options = GetParam().standinArgs;
    options.insert(options.end(), {"--publish-address", relay_->address()});
    startStandin("", options);
    if (HasFatalFailure()) return;
    relay_->setUpstream(standin_->port());
  }

  void TearDown() override { relay_.reset(); }

  Environment environment(bool rebuild = true) const {
    Environment env = runEnvironment(*standin_);
    env["SUGGEST_ES_URL"] = relay_->url();
    env["SUGGEST_FINAL_FLUSH_TIMEOUT_SECONDS"] = "20";
    if (rebuild) env["SUGGEST_INDEX_MODE"] = "rebuild";
    return env;
  }

  // The environment of a rebuild on another host: a lock of its own.
  Environment otherHost() const {
    Environment env = environment();
    env["SUGGEST_LOCK_FILE"] = (work_ / "other-host.lock").string();
    return env;
  }

  // A run of the program. Generations are named by the second a run starts
  // in, and the runs here take about a second: each run starts after the
  // second in which the one before ended, so that no name is taken by it.
  static RunOutcome runOnce(const std::map<std::string, std::string>& env,
                            const std::function<bool(const std::string&)>& killWhen = nullptr) {
    waitForANewSecond();
    RunOutcome run = killWhen ? runProgramUntil(env, seconds(180), killWhen) : runProgram(env, seconds(180));
    lastRunEnd_ = std::time(nullptr);
    return run;
  }

  // A run in the background, started in a second of its own; its outcome
  // comes when it ends.
  static std::future<RunOutcome> startRun(const std::map<std::string, std::string>& env) {
    waitForANewSecond();
    lastRunEnd_ = std::time(nullptr);  // the next run starts in a later second
    return std::async(std::launch::async, [env] { return runProgram(env, seconds(180)); });
  }

  static void waitForANewSecond() {
    while (std::time(nullptr) <= lastRunEnd_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Waits (up to a minute) until the relay holds `count` replies.
  bool waitForHeld(int64_t count) {
    for (int i = 0; i < 3000 && relay_->held() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return relay_->held() >= count;
  }

  // The state of a generation's mark: "loading", "checked", or "" for none.
  std::string markState(const std::string& index) {
    Result<std::string> body = standin_->get("/" + index + "/_mapping");
    EXPECT_TRUE(body) << body.error().text();
    auto states = body ? allMatches(*body, std::regex("\"suggest_rebuild\":\\{[^}]*\"state\":\"([a-z]+)\""))
                       : std::vector<std::string>();
    return states.empty() ? std::string() : states.front();
  }

  // What a run must leave whatever befell it: the alias on one complete
  // generation, mapped strictly with every field, marked checked, and every
  // other generation kept a checked one. Returns the live one.
  std::string expectPublished(const std::set<std::string>& keywords) {
    const std::vector<std::string> live = aliasTargets();
    EXPECT_EQ(live.size(), 1u);
    if (live.size() != 1) return std::string();
    expectServes(live.front(), keywords);
    Result<std::string> mapping = standin_->get("/" + live.front() + "/_mapping");
    EXPECT_TRUE(mapping) << mapping.error().text();
    if (mapping) {
      EXPECT_NE(mapping->find(GetParam().mappingsHead), std::string::npos) << *mapping;
      EXPECT_NE(mapping->find("\"dynamic\":\"strict\""), std::string::npos) << *mapping;
      EXPECT_EQ(allMatches(*mapping, std::regex("\"(\\w+)\":\\{\"type\":")).size(), kFields + 2)  // + the 2 prefixes
          << *mapping;
    }
    for (const std::string& index : indexNames()) EXPECT_EQ(markState(index), "checked") << index;
    return live.front();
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
  std::unique_ptr<ReplyRelay> relay_;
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
  EXPECT_EQ(expectPublished(changed_), generation);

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

// Two rebuilds overlap. On one host the second finds the lock held and stops
// (status 2) having touched nothing. On two hosts (two lock files) the
// first, held at its refresh while the second creates and loads its own,
// publishes and spares the second's generation; the second publishes after
// it and keeps the first's as the roll-back.
TEST_P(RunRebuildTest, OverlappingRunsEachPublishOnlyTheirOwnCheckedGeneration) {
  const std::string previous = rebuild(environment());
  ASSERT_FALSE(previous.empty());
  relay_->addRule({"POST", "/search_suggest_index-*/_refresh", ReplyRelay::Fault::kHold, 1});
  std::future<RunOutcome> first = startRun(environment());
  ASSERT_TRUE(waitForHeld(1)) << "the first run never reached its refresh";
  const std::set<std::string> whileChecking = indexNames();
  ASSERT_EQ(whileChecking.size(), 2u);
  {
    SCOPED_TRACE("a second run on the same host");
    RunOutcome second = runOnce(environment());
    EXPECT_EQ(second.exitCode, 2) << tail(second.err);
    EXPECT_NE(second.err.find("rebuild: another rebuild holds the lock " + (work_ / "lock").string() +
                              ": this run stops and changes nothing"),
              std::string::npos)
        << tail(second.err);
    EXPECT_TRUE(second.out.empty()) << second.out;
    EXPECT_EQ(indexNames(), whileChecking);
  }
  // Another host's run: its first bulk reply held, so that it is still
  // loading when the first run cleans up.
  relay_->addRule({"POST", "/_bulk", ReplyRelay::Fault::kHold, 1});
  std::future<RunOutcome> other = startRun(otherHost());
  ASSERT_TRUE(waitForHeld(2)) << "the other host's run never loaded";
  relay_->release();  // the first run's refresh
  RunOutcome a = first.get();
  EXPECT_EQ(a.exitCode, 0) << tail(a.err);
  const std::vector<std::string> afterFirst = aliasTargets();
  ASSERT_EQ(afterFirst.size(), 1u);
  const std::string firstGeneration = afterFirst.front();
  std::set<std::string> names = indexNames();
  names.erase(previous);
  names.erase(firstGeneration);
  ASSERT_EQ(names.size(), 1u) << "the other host's generation must be spared";
  const std::string otherGeneration = *names.begin();
  EXPECT_NE(a.err.find("rebuild: kept generation " + otherGeneration + ": it was created after the live one"),
            std::string::npos)
      << tail(a.err);
  relay_->release();  // the other host's bulk reply
  RunOutcome b = other.get();
  EXPECT_EQ(b.exitCode, 0) << tail(b.err);
  EXPECT_EQ(expectPublished(base_), otherGeneration);
  EXPECT_EQ(indexNames(), (std::set<std::string>{firstGeneration, otherGeneration}));
  EXPECT_NE(b.err.find("kept for a roll-back: " + firstGeneration), std::string::npos) << tail(b.err);
}

// kill -9 while the run refreshes, waits for the health or swaps, and a run
// whose check and then whose delete failed: the next rebuild deletes what
// never passed its check, publishes its own and keeps a checked roll-back.
TEST_P(RunRebuildTest, AfterAKilledOrFailedRunTheRollBackIsAlwaysChecked) {
  struct Step {
    const char* name;
    ReplyRelay::Rule rule;
    bool swapped;  // the killed run's swap reached the cluster
  };
  const Step steps[] = {
      {"the refresh", {"POST", "/search_suggest_index-*/_refresh", ReplyRelay::Fault::kHold, 1}, false},
      {"the health wait", {"GET", "/_cluster/health/search_suggest_index-*", ReplyRelay::Fault::kHold, 1}, false},
      {"the swap", {"POST", "/_aliases", ReplyRelay::Fault::kHold, 1}, true},
  };
  std::string previous = rebuild(environment());
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("killed during ") + step.name);
    relay_->addRule(step.rule);
    const std::set<std::string> before = indexNames();
    RunOutcome killed = runOnce(environment(), [this](const std::string&) { return relay_->held() > 0; });
    ASSERT_EQ(killed.exitCode, -1) << tail(killed.err);
    relay_->release();
    std::set<std::string> names = indexNames();
    for (const std::string& name : before) names.erase(name);
    ASSERT_EQ(names.size(), 1u);
    const std::string orphan = *names.begin();
    EXPECT_EQ(markState(orphan), step.swapped ? "checked" : "loading");
    EXPECT_EQ(aliasTargets(), std::vector<std::string>{step.swapped ? orphan : previous});

    RunOutcome next = runOnce(environment());
    ASSERT_EQ(next.exitCode, 0) << tail(next.err);
    const std::string live = expectPublished(base_);
    // The roll-back: what users saw before, whole and checked.
    const std::string rollBack = step.swapped ? orphan : previous;
    EXPECT_EQ(indexNames(), (std::set<std::string>{rollBack, live}));
    if (!step.swapped) {
      EXPECT_NE(next.err.find("rebuild: deleted generation " + orphan + ": it never passed its check, and the run "
                              "that made it held this run's lock"),
                std::string::npos)
          << tail(next.err);
    }
    previous = live;
  }
  {
    SCOPED_TRACE("the check failed, and its delete too");
    relay_->addRule({"POST", "/search_suggest_index-*/_refresh", ReplyRelay::Fault::kRefuse, 1, 503});
    relay_->addRule({"DELETE", "/search_suggest_index-*", ReplyRelay::Fault::kRefuse, 1, 503});
    const std::set<std::string> before = indexNames();
    RunOutcome failed = runOnce(environment());
    EXPECT_EQ(failed.exitCode, 1) << tail(failed.err);
    EXPECT_NE(failed.err.find("rebuild: the check failed, the alias search_suggest_index is not moved: refreshing "),
              std::string::npos)
        << tail(failed.err);
    EXPECT_NE(failed.err.find("failed, the next rebuild deletes it"), std::string::npos) << tail(failed.err);
    std::set<std::string> names = indexNames();
    for (const std::string& name : before) names.erase(name);
    ASSERT_EQ(names.size(), 1u);
    const std::string leftover = *names.begin();
    EXPECT_EQ(markState(leftover), "loading");
    RunOutcome next = runOnce(environment());
    ASSERT_EQ(next.exitCode, 0) << tail(next.err);
    const std::string live = expectPublished(base_);
    EXPECT_EQ(indexNames(), (std::set<std::string>{previous, live}));
  }
}

// The create's reply lost (once: libcurl sends the create again and the
// cluster answers "already exists"; twice: no answer at all), and the swap's
// reply lost twice: the run tells what the cluster did and goes on.
TEST_P(RunRebuildTest, LostRepliesOfTheCreateAndTheSwapAreUnderstood) {
  const std::string previous = rebuild(environment());
  for (int lost : {1, 2}) {
    SCOPED_TRACE(std::to_string(lost) + " create replies lost");
    relay_->addRule({"PUT", "/search_suggest_index-*", ReplyRelay::Fault::kDrop, lost});
    RunOutcome run = runOnce(environment());
    relay_->clearRules();  // a drop libcurl did not send again is left unspent
    ASSERT_EQ(run.exitCode, 0) << tail(run.err);
    EXPECT_NE(run.err.find("was lost ("), std::string::npos) << tail(run.err);
    EXPECT_NE(run.err.find("but the index carries this run's mark: it is this run's"), std::string::npos)
        << tail(run.err);
    expectPublished(base_);
  }
  relay_->addRule({"POST", "/_aliases", ReplyRelay::Fault::kDrop, 2});
  RunOutcome run = runOnce(environment());
  ASSERT_EQ(run.exitCode, 0) << tail(run.err);
  EXPECT_NE(run.err.find("rebuild: the reply of the swap failed ("), std::string::npos) << tail(run.err);
  const std::string live = expectPublished(base_);
  EXPECT_NE(run.err.find("but search_suggest_index names " + live + ": the swap was made"), std::string::npos)
      << tail(run.err);
  EXPECT_GE(relay_->faulted(), 1 + 1 + 2) << "every fault was met";
  EXPECT_EQ(indexNames().size(), 2u) << "the live one and its roll-back";
  EXPECT_EQ(indexNames().count(previous), 0u) << "older than the roll-back";
}

// The live generation's name sorts after the run's own (a clock stepped
// back, or another host's): creation dates order them, and the live one
// becomes the roll-back.
TEST_P(RunRebuildTest, TheLiveGenerationIsTheRollBackWhateverItsName) {
  const std::string future = "search_suggest_index-29991231000000";
  const bool typed = GetParam().name == std::string("es6");
  // A checked generation of another host, made by hand, live.
  const std::string node = "http://127.0.0.1:" + std::to_string(standin_->port());
  auto made = httpRequest("PUT", node + "/" + future,
                          std::string(R"({"mappings":)") + (typed ? R"({"search_suggest_type":)" : "") +
                              R"({"_meta":{"suggest_rebuild":{"run":"x","lock":"other:/l","state":"checked"}},)"
                              R"("properties":{"keyword":{"type":"keyword"}}})" +
                              (typed ? "}" : "") + "}",
                          {"Content-Type: application/json"});
  ASSERT_TRUE(made.ok() && made->status == 200) << (made.ok() ? made->body : made.error().text());
  auto aliased = httpRequest("POST", node + "/_aliases",
                             R"({"actions":[{"add":{"index":")" + future + R"(","alias":"search_suggest_index"}}]})",
                             {"Content-Type: application/json"});
  ASSERT_TRUE(aliased.ok() && aliased->status == 200);
  RunOutcome run = runOnce(environment());
  ASSERT_EQ(run.exitCode, 0) << tail(run.err);
  const std::string live = expectPublished(base_);
  EXPECT_LT(live, future);
  EXPECT_EQ(indexNames(), (std::set<std::string>{future, live}));
  EXPECT_NE(run.err.find("kept for a roll-back: " + future), std::string::npos) << tail(run.err);
}

// A table that is read whole but yields a quarter of last night's
// documents: the floor keeps the alias, and the new generation goes.
TEST_P(RunRebuildTest, TheFloorKeepsAFarSmallerLoadFromTheUsers) {
  const std::string previous = rebuild(environment());
  auto env = environment();
  env["SUGGEST_WAREHOUSE_DATABASE"] = kPartialDatabase;
  RunOutcome run = runOnce(env);
  EXPECT_EQ(run.exitCode, 1) << tail(run.err);
  EXPECT_EQ(aliasTargets(), std::vector<std::string>{previous});
  EXPECT_EQ(indexNames(), std::set<std::string>{previous});
  const std::regex line("rebuild: the floor failed, the alias search_suggest_index is not moved: "
                        "search_suggest_index-[0-9]{14} holds ([0-9]+) documents, fewer than 0.5 of the 20000 that "
                        "search_suggest_index names now \\(" + previous + "\\)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.err, m, line)) << tail(run.err);
  EXPECT_EQ(m[1].str(), "5000");
  EXPECT_EQ(countLines(run.err, "rebuild: the floor failed"), 1u);
  // Turned off, the floor lets the same load through.
  env["SUGGEST_REBUILD_MIN_RATIO"] = "0";
  RunOutcome unguarded = runOnce(env);
  EXPECT_EQ(unguarded.exitCode, 0) << tail(unguarded.err);
  EXPECT_EQ(keywordsIn(aliasTargets().front()).size(), 5000u);
}

// A settings file whose mapping lacks a field the documents carry: the
// strict mapping refuses every document, the run loses them all and the
// alias stays where it was.
TEST_P(RunRebuildTest, AMappingThatLacksAFieldLosesTheLoadInsteadOfGuessingIt) {
  const std::string previous = rebuild(environment());
  std::string file = readFile(std::string(SUGGEST_SOURCE_DIR) + "/data/index/search_suggest_index.json");
  const std::string field = "      \"manualValue\": {\"type\": \"long\"},\n";
  ASSERT_NE(file.find(field), std::string::npos);
  file.erase(file.find(field), field.size());
  writeFile(work_ / "no-manual-value.json", file);
  auto env = environment();
  env["SUGGEST_INDEX_SETTINGS_FILE"] = (work_ / "no-manual-value.json").string();
  RunOutcome run = runOnce(env);
  EXPECT_EQ(run.exitCode, 1) << tail(run.err);
  EXPECT_NE(run.err.find("rebuild: the load failed, the alias search_suggest_index is not moved"), std::string::npos)
      << tail(run.err);
  EXPECT_EQ(aliasTargets(), std::vector<std::string>{previous});
  EXPECT_EQ(indexNames(), std::set<std::string>{previous});
}

INSTANTIATE_TEST_SUITE_P(Dialects, RunRebuildTest, ::testing::ValuesIn(kDialects),
                         [](const ::testing::TestParamInfo<Dialect>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace suggest::testing
