// End-to-end runs of suggest-rebuild against a real OpenSearch node
// (tools/real-cluster), started once for the suite, beside the same runs
// against the stand-in speaking OpenSearch 2: what the stand-in lets through
// must be what the real node does. Without a JDK and Maven the build has no
// node and every case skips.
//
// The statistics table holds 1,000,010 rows: every 200th carries a keyword
// kw<n> that passes every quality rule, the others carry zz<n> with no
// searches; a few more rows carry keywords that test what the documents hold
// (numbers only, Traditional Chinese, a brand, a category, a manual weight, a
// sensitive word, quotes, a backslash, < > &, an emoji, U+2028).
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/main/run_harness.h"
#include "tests/main/run_suite.h"
#include "tests/support/real_cluster_process.h"
#include "tests/support/standin_process.h"

namespace suggest::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr int64_t kRows = 1'000'010;
constexpr int kPassEvery = 200;
constexpr const char* kAlias = "search_suggest_index";

// Rows after the kw<n> ones, tab-separated without their id: keyword, the
// year's searches, clicks and carts, the week's, and the day. Like the kw<n>
// rows they have no carts and no week: every ratio is 0 or a fraction, as in
// every other document. A field the mapping leaves to dynamic mapping then
// gets one type whichever document comes first; a node refuses the items of
// concurrent bulks that bring a field's first values as 0 (long) and as 0.5
// (float).
const char* const kSpecialRows[] = {
    "12345\t10\t5\t0\t0\t0\t0\t2026-12-20",
    "2024\t10\t5\t0\t0\t0\t0\t2026-12-20",
    "運動鞋 女\t30\t9\t0\t0\t0\t0\t2026-12-20",
    "GUCCI 包包\t25\t6\t0\t0\t0\t0\t2026-12-20",
    "lumo\t12\t5\t0\t0\t0\t0\t2026-12-20",
    "女装\t15\t5\t0\t0\t0\t0\t2026-12-20",
    "lumo bag\t11\t5\t0\t0\t0\t0\t2026-12-20",
    "赌博 技巧\t50\t20\t0\t0\t0\t0\t2026-12-20",
    "say \"hi\"\t10\t5\t0\t0\t0\t0\t2026-12-20",
    "a\\\\b\t10\t5\t0\t0\t0\t0\t2026-12-20",
    "<b>&amp; x\t10\t5\t0\t0\t0\t0\t2026-12-20",
    "😀 hat\t10\t5\t0\t0\t0\t0\t2026-12-20",
    "line\xE2\x80\xA8sep\t10\t5\t0\t0\t0\t0\t2026-12-20",
};

// The keywords of kSpecialRows that are all digits: with a mapping that makes
// "keyword" a long, they are the only documents the node takes.
const std::set<std::string> kNumericKeywords = {"12345", "2024"};

std::vector<std::string> allMatches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) found.push_back((*it)[1]);
  return found;
}

// A count of a run's summary line "documents sent N, delivered N, rejected N, ...".
int64_t summaryCount(const std::string& err, const std::string& name) {
  const std::regex count("summary: documents [^\\n]*?\\b" + name + " ([0-9]+)");
  std::smatch m;
  return std::regex_search(err, m, count) ? std::stoll(m[1]) : -1;
}

// The lines of a run's log that say what it did ("rebuild: ...", "summary:
// ..."), without their time, with each generation's name as G and each
// run's id as R. The memory lines are left out: they tell of this machine,
// not of what the run did.
std::vector<std::string> whatItDid(const std::string& err) {
  std::vector<std::string> lines;
  const std::regex line("(?:^|\n)[0-9/]+ [0-9:.]+ ((?:rebuild|summary): [^\n]*)");
  const std::regex generation("search_suggest_index-[0-9]{14}");
  const std::regex runId("run [0-9a-f]{32}");
  for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) {
    if ((*it)[1].str().starts_with("summary: memory")) continue;
    lines.push_back(std::regex_replace(std::regex_replace((*it)[1].str(), generation, "G"), runId, "run R"));
  }
  return lines;
}

class RealClusterTest : public RunSuite {
 protected:
  static void SetUpTestSuite() {
    if (!RealClusterProcess::unavailable().empty()) return;
    if (!openSuite("real-cluster")) return;
    writeFile(work_ / "manual" / "weights.txt", "lumo bag|7\n");
    writeFile(work_ / "sensitive" / "words.txt", "赌博\n");
    KeywordRows made = keywordRows(kRows, kPassEvery, [](int64_t n) { return n; });
    int64_t id = kRows;
    for (const char* row : kSpecialRows) made.rows += std::to_string(++id) + "\t" + row + "\n";
    loadTables(made.rows, "", kErpRowsSql);
    fs::create_directories(work_ / "node-tmp");
    auto node = RealClusterProcess::start((work_ / "node.log").string(), (work_ / "node-tmp").string());
    if (!node) {
      failSuite(node.error().text() + "\n" + tail(readFile((work_ / "node.log").string())));
      return;
    }
    node_ = std::move(*node);
    std::printf("the real OpenSearch node answered %.1f s after its start\n", node_->startSeconds());
  }

  static void TearDownTestSuite() {
    node_.reset();
    RunSuite::TearDownTestSuite();
  }

  void SetUp() override {
    if (const std::string why = RealClusterProcess::unavailable(); !why.empty()) {
      GTEST_SKIP() << "no real OpenSearch node: " << why;
    }
    RunSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Every case starts from a node without the index, its generations or the alias.
    auto cleared = nodeRequest("DELETE", std::string("/") + kAlias + "*?expand_wildcards=all");
    ASSERT_TRUE(cleared) << cleared.error().text();
    ASSERT_EQ(cleared->status, 200) << cleared->body;
  }

  static Environment environment(const std::string& url) {
    Environment env = runEnvironment(url);
    env["SUGGEST_CLUSTER_WAIT_SECONDS"] = "20";
    return env;
  }

  static Result<HttpReply> nodeRequest(std::string_view method, const std::string& path, std::string_view body = {}) {
    return httpRequest(method, node_->url() + path, body,
                       body.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Content-Type: application/json"});
  }

  // The body of a 200 reply of the node; the case fails on anything else.
  static std::string nodeGet(const std::string& path) {
    auto reply = nodeRequest("GET", path);
    EXPECT_TRUE(reply) << reply.error().text();
    if (!reply) return "";
    EXPECT_EQ(reply->status, 200) << path << ": " << reply->body;
    return reply->body;
  }

  // Runs the program. Generations are named by the second a run starts in:
  // each run starts after the second in which the one before ended.
  static RunOutcome runOnce(const Environment& env, const std::vector<std::string>& args = {}) {
    while (std::time(nullptr) <= lastRunEnd_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> argv = {programPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOutcome run = runArgv(argv, env, "", seconds(300), nullptr);
    lastRunEnd_ = std::time(nullptr);
    return run;
  }

  // Every document an index (or alias) of the node holds: id -> source as
  // the node gives it back, which is the text the program sent.
  static std::map<std::string, std::string> nodeDocuments(const std::string& index) {
    std::map<std::string, std::string> docs;
    auto reply = nodeRequest("POST", "/" + index + "/_search?size=10000",
                             R"({"query":{"match_all":{}},"sort":["_doc"]})");
    EXPECT_TRUE(reply) << reply.error().text();
    if (!reply) return docs;
    EXPECT_EQ(reply->status, 200) << reply->body;
    simdjson::ondemand::parser parser;
    simdjson::padded_string body(reply->body);
    simdjson::ondemand::document doc;
    simdjson::ondemand::array hits;
    if (parser.iterate(body).get(doc) || doc["hits"]["hits"].get_array().get(hits)) {
      ADD_FAILURE() << "a search reply without hits: " << tail(reply->body);
      return docs;
    }
    for (auto hit : hits) {
      std::string_view id, source;
      simdjson::ondemand::object object, sourceObject;
      if (hit.get_object().get(object) || object["_id"].get_string().get(id) ||
          object["_source"].get_object().get(sourceObject) || sourceObject.raw_json().get(source)) {
        ADD_FAILURE() << "a hit without _id or _source";
        return docs;
      }
      docs.emplace(std::string(id), std::string(source));
    }
    return docs;
  }

  static std::map<std::string, std::string> standinDocuments(Standin& standin) {
    std::map<std::string, std::string> docs;
    auto stored = standin.documents();
    EXPECT_TRUE(stored) << stored.error().text();
    if (stored) {
      for (const StoredDocument& doc : *stored) docs.emplace(doc.id, doc.source);
    }
    return docs;
  }

  static std::vector<std::string> aliasTargets() {
    auto reply = nodeRequest("GET", std::string("/_alias/") + kAlias);
    if (!reply || reply->status != 200) return {};
    return allMatches(reply->body, std::regex("\"([^\"]+)\":\\{\"aliases\""));
  }

  static std::set<std::string> indexNames() {
    const std::string body = nodeGet("/_cat/indices?format=json&h=index&expand_wildcards=all");
    auto names = allMatches(body, std::regex("\"index\":\"([^\"]+)\""));
    std::set<std::string> ours;
    for (const std::string& name : names) {
      if (name.rfind(kAlias, 0) == 0) ours.insert(name);
    }
    return ours;
  }

  static std::string setting(const std::string& index, const std::string& key) {
    const std::string body = nodeGet("/" + index + "/_settings?flat_settings=true");
    auto values = allMatches(body, std::regex("\"index\\." + key + "\":\"([^\"]*)\""));
    return values.empty() ? std::string("(unset)") : values.front();
  }

  static inline std::unique_ptr<RealClusterProcess> node_;
  static inline std::time_t lastRunEnd_ = 0;
};

// The same upsert run against the node and against the stand-in stores the
// same documents, byte for byte, and says the same on both.
TEST_F(RealClusterTest, AnUpsertRunStoresWhatTheStandinStores) {
  RunOutcome real = runOnce(environment(node_->url()));
  ASSERT_EQ(real.exitCode, 0) << tail(real.err);
  EXPECT_EQ(countLines(real.err, "cluster: OpenSearch 2.19.6, documents written without a mapping type"), 1u)
      << tail(real.err);
  EXPECT_EQ(countLines(real.err, "cluster warning"), 0u) << tail(real.err);
  EXPECT_EQ(countLines(real.out, "bulk commit failed"), 0u) << tail(real.out);
  ASSERT_TRUE(nodeRequest("POST", std::string("/") + kAlias + "/_refresh").ok());
  const auto onNode = nodeDocuments(kAlias);

  auto standin = Standin::start("", {"--dialect", "opensearch2"});
  ASSERT_TRUE(standin) << standin.error().text();
  RunOutcome stand = runOnce(environment((*standin)->programUrl()));
  ASSERT_EQ(stand.exitCode, 0) << tail(stand.err);
  const auto onStandin = standinDocuments(**standin);

  EXPECT_GT(onNode.size(), size_t(kRows / kPassEvery));
  EXPECT_EQ(int64_t(onNode.size()), summaryCount(real.err, "delivered"));
  EXPECT_EQ(onNode.size(), onStandin.size());
  size_t differing = 0;
  for (const auto& [id, source] : onStandin) {
    auto found = onNode.find(id);
    if (found == onNode.end()) {
      ADD_FAILURE() << "not on the node: " << source;
    } else if (found->second != source && ++differing <= 5) {
      ADD_FAILURE() << "differs:\n node:    " << found->second << "\n stand-in: " << source;
    }
  }
  EXPECT_EQ(differing, 0u);
  for (const auto& [id, source] : onNode) {
    if (!onStandin.count(id)) ADD_FAILURE() << "only on the node: " << source;
  }
  // The summaries agree on every count.
  EXPECT_EQ(whatItDid(real.err), whatItDid(stand.err));
  EXPECT_EQ(whatItDid(real.err).size(), 5u) << tail(real.err);
}

// Two rebuilds in a row with the shipped mapping, after an upsert run: the
// first creates a generation, loads and checks it, and moves the alias onto
// it while the upsert run's concrete index goes; the second keeps the first
// for a roll-back. Each step says on the node what it says on the stand-in,
// and the node's edge n-grams then find a keyword by its prefix.
TEST_F(RealClusterTest, TwoRebuildsInARowWithTheShippedMapping) {
  auto standin = Standin::start("", {"--dialect", "opensearch2"});
  ASSERT_TRUE(standin) << standin.error().text();
  std::map<std::string, std::vector<std::string>> steps;  // what the runs did, by cluster
  std::vector<std::string> made;
  int64_t delivered = 0;
  for (const bool onNode : {true, false}) {
    const std::string url = onNode ? node_->url() : (*standin)->programUrl();
    std::vector<std::string>& did = steps[onNode ? "node" : "stand-in"];
    RunOutcome upsert = runOnce(environment(url));
    ASSERT_EQ(upsert.exitCode, 0) << tail(upsert.err);
    auto env = environment(url);
    env["SUGGEST_INDEX_MODE"] = "rebuild";
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(std::string(onNode ? "node" : "stand-in") + ", rebuild " + std::to_string(i + 1));
      RunOutcome run = runOnce(env);
      ASSERT_EQ(run.exitCode, 0) << tail(run.err);
      const std::vector<std::string> lines = whatItDid(run.err);
      did.insert(did.end(), lines.begin(), lines.end());
      EXPECT_EQ(countLines(run.err, "cluster warning"), 0u) << tail(run.err);
      if (!onNode) continue;
      delivered = summaryCount(run.err, "delivered");
      EXPECT_GT(delivered, kRows / kPassEvery);
      const std::vector<std::string> live = aliasTargets();
      ASSERT_EQ(live.size(), 1u);
      made.push_back(live.front());
      EXPECT_TRUE(std::regex_match(live.front(), std::regex("search_suggest_index-20[0-9]{12}"))) << live.front();
    }
  }
  EXPECT_EQ(steps["node"], steps["stand-in"]);
  const std::vector<std::string>& did = steps["node"];
  for (const char* line : {"rebuild: alias search_suggest_index moved to G from the concrete index "
                           "search_suggest_index, removed in the same call",
                           "rebuild: alias search_suggest_index moved to G from G",
                           "rebuild: live generation G; kept for a roll-back: G"}) {
    EXPECT_NE(std::find(did.begin(), did.end(), line), did.end()) << line;
  }
  ASSERT_EQ(made.size(), 2u);
  ASSERT_NE(made[0], made[1]);
  EXPECT_EQ(indexNames(), (std::set<std::string>{made[0], made[1]})) << "the one before the live one is kept";
  // The file's settings are back after the load.
  EXPECT_EQ(setting(made[1], "number_of_replicas"), "1");
  EXPECT_EQ(setting(made[1], "refresh_interval"), "1s");
  const std::string mapping = nodeGet("/" + made[1] + "/_mapping");
  EXPECT_NE(mapping.find(R"("prefix":{"type":"text","analyzer":"prefix_index","search_analyzer":"prefix_query"})"),
            std::string::npos)
      << mapping;
  EXPECT_NE(nodeGet(std::string("/") + kAlias + "/_count").find("\"count\":" + std::to_string(delivered) + ","),
            std::string::npos);
  EXPECT_EQ(int64_t(nodeDocuments(made[0]).size()), delivered) << "the generation kept for a roll-back";

  // What a user typed so far, on the keyword and on its pinyin.
  struct Query {
    const char* typed;
    const char* field;
    const char* found;
  };
  for (const Query& q : {Query{"gucci 包", "keyword.prefix", "gucci 包包"}, Query{"KW1998", "keyword.prefix", "kw199800"},
                         Query{"yun", "keywordPinYin.prefix", "运动鞋 女"}}) {
    SCOPED_TRACE(q.typed);
    auto reply = nodeRequest("POST", std::string("/") + kAlias + "/_search",
                             std::string(R"({"size":50,"query":{"match":{")") + q.field + R"(":")" + q.typed + R"("}}})");
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_NE(reply->body.find(std::string("\"keyword\":\"") + q.found + "\""), std::string::npos) << reply->body;
  }
}

// --check against the node, on an empty node and after a rebuild: every line
// ok, the cluster named with its version, the same lines as on the stand-in,
// and nothing written.
TEST_F(RealClusterTest, CheckPassesAgainstTheNode) {
  auto standin = Standin::start("", {"--dialect", "opensearch2"});
  ASSERT_TRUE(standin) << standin.error().text();
  for (const bool withAlias : {false, true}) {
    std::map<std::string, std::string> onNode, onStandin;
    for (const bool node : {true, false}) {
      SCOPED_TRACE(std::string(withAlias ? "after a rebuild, " : "with no index, ") + (node ? "node" : "stand-in"));
      const std::string url = node ? node_->url() : (*standin)->programUrl();
      if (withAlias) {
        auto env = environment(url);
        env["SUGGEST_INDEX_MODE"] = "rebuild";
        RunOutcome run = runOnce(env);
        ASSERT_EQ(run.exitCode, 0) << tail(run.err);
      }
      const std::set<std::string> before = node ? indexNames() : std::set<std::string>();
      RunOutcome check = runOnce(environment(url), {"--check"});
      EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
      auto lines = checkLines(check.out);
      for (const char* name : {"settings", "conversion data", "warehouse login", "statistics table", "ERP login",
                               "ERP tables", "cluster", "index name", "manual folder", "sensitive folder"}) {
        ASSERT_TRUE(lines.count(name)) << name << " missing in\n" << check.out;
        EXPECT_EQ(lines.at(name).rfind("ok", 0), 0u) << name << ": " << lines.at(name);
      }
      if (node) {
        EXPECT_EQ(indexNames(), before) << "the check created or deleted an index";
        EXPECT_EQ(lines.at("cluster"), "ok (OpenSearch 2.19.6 at " + node_->url() + ")");
        EXPECT_NE(lines.at("index name").find(withAlias ? "is an alias of " : "does not exist yet"), std::string::npos)
            << lines.at("index name");
      }
      lines.erase("cluster");
      // Each cluster names its own node: its id and address.
      ASSERT_TRUE(lines.count("cluster nodes")) << check.out;
      lines["cluster nodes"] =
          std::regex_replace(lines["cluster nodes"], std::regex("\\(.* at http://[^)]*\\)"), "(N)");
      lines["index name"] = std::regex_replace(lines["index name"], std::regex("search_suggest_index-[0-9]{14}"), "G");
      (node ? onNode : onStandin) = lines;
    }
    EXPECT_EQ(onNode, onStandin);
  }
}

// A mapping that makes "keyword" a long: the node takes the documents whose
// keyword is a number and refuses every other one in its bulk reply. The run
// counts them as rejected, names the node's reason, and moves no alias; the
// stand-in refuses the same documents for the same reason.
TEST_F(RealClusterTest, ItemFailuresOfAMappingTheDocumentsBreak) {
  const fs::path settings = work_ / "keyword-long.json";
  // No dynamic mapping: the fields left unmapped cannot fail an item by the order documents come in.
  writeFile(settings, R"({"settings":{"number_of_shards":1},)"
                      R"("mappings":{"dynamic":false,"properties":{"keyword":{"type":"long"}}}})");

  auto standin = Standin::start("", {"--dialect", "opensearch2"});
  ASSERT_TRUE(standin) << standin.error().text();
  struct Cluster {
    const char* name;
    std::string url;
  };
  std::map<std::string, std::string> firstReasons;
  for (const Cluster& c : {Cluster{"node", node_->url()}, Cluster{"stand-in", (*standin)->programUrl()}}) {
    SCOPED_TRACE(c.name);
    auto env = environment(c.url);
    env["SUGGEST_INDEX_MODE"] = "rebuild";
    env["SUGGEST_INDEX_SETTINGS_FILE"] = settings.string();
    RunOutcome run = runOnce(env);
    EXPECT_EQ(run.exitCode, 1) << tail(run.err);
    const int64_t sent = summaryCount(run.err, "sent");
    EXPECT_GT(sent, kRows / kPassEvery);
    EXPECT_EQ(summaryCount(run.err, "delivered"), int64_t(kNumericKeywords.size())) << tail(run.err);
    EXPECT_EQ(summaryCount(run.err, "rejected"), sent - int64_t(kNumericKeywords.size())) << tail(run.err);
    const std::regex first("documents rejected by the server, first: ([^\n]*)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.err, m, first)) << tail(run.err);
    firstReasons[c.name] = m[1];
    EXPECT_NE(m[1].str().find("[type=mapper_parsing_exception]"), std::string::npos) << m[1];
    EXPECT_NE(run.err.find("rebuild: the load failed, the alias search_suggest_index is not moved"),
              std::string::npos)
        << tail(run.err);
  }
  EXPECT_TRUE(aliasTargets().empty());
  EXPECT_TRUE(indexNames().empty()) << "the failed generation must be deleted";
  // Which document came first differs from run to run; the reason's form must not.
  const std::regex id("'[0-9a-f]{32}'|\\[[^\\]]*\\] of type|Preview of field's value: '[^']*'");
  EXPECT_EQ(std::regex_replace(firstReasons["node"], id, "X"), std::regex_replace(firstReasons["stand-in"], id, "X"));
}

// The node as the tests meet it: an OpenSearch 2.19.6 that answers on
// 127.0.0.1 only, has the common analysis plugin, and on SIGTERM stops and
// leaves no file behind.
TEST_F(RealClusterTest, TheNodeStartsAnswersAndLeavesNothingBehind) {
  const fs::path temp = work_ / "own-node-tmp";
  fs::create_directories(temp);
  auto own = RealClusterProcess::start((work_ / "own-node.log").string(), temp.string());
  ASSERT_TRUE(own) << own.error().text() << "\n" << tail(readFile((work_ / "own-node.log").string()));
  std::printf("a second real OpenSearch node answered %.1f s after its start\n", (*own)->startSeconds());
  auto root = httpRequest("GET", (*own)->url() + "/");
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_NE(root->body.find(R"("distribution" : "opensearch")"), std::string::npos) << root->body;
  EXPECT_NE(root->body.find(R"("number" : "2.19.6")"), std::string::npos) << root->body;
  auto http = httpRequest("GET", (*own)->url() + "/_nodes/http");
  ASSERT_TRUE(http) << http.error().text();
  EXPECT_NE(http->body.find("\"publish_address\":\"127.0.0.1:" + std::to_string((*own)->port()) + "\""),
            std::string::npos)
      << http->body;
  auto plugins = httpRequest("GET", (*own)->url() + "/_nodes/plugins?filter_path=**.plugins.classname");
  ASSERT_TRUE(plugins) << plugins.error().text();
  for (const char* plugin : {"org.opensearch.analysis.common.CommonAnalysisPlugin", "org.opensearch.transport.Netty4Plugin"}) {
    EXPECT_NE(plugins->body.find(plugin), std::string::npos) << plugins->body;
  }
  EXPECT_FALSE(fs::is_empty(temp)) << "the node keeps its data elsewhere";

  const int port = (*own)->port();
  ASSERT_TRUE((*own)->stop());
  EXPECT_TRUE(fs::is_empty(temp)) << "the stopped node left " << fs::directory_iterator(temp)->path();
  EXPECT_FALSE(httpRequest("GET", "http://127.0.0.1:" + std::to_string(port) + "/").ok()) << "still answers";
}


}  // namespace
}  // namespace suggest::testing
