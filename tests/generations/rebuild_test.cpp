// The steps of a rebuild against the stand-in, in a typed (es6) and a
// typeless (es8) dialect, through a relay that loses or refuses chosen
// replies: a check that fails leaves the alias and deletes the new
// generation, a swap moves the alias in one call, a lost create or swap
// reply is understood, an index that is no longer the run's own is never
// published, the floor keeps a far smaller generation out, and the mark
// says "checked" only once the check has passed.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "generations/rebuild.h"
#include "generations/rebuild_calls.h"
#include "tests/support/reply_relay.h"
#include "tests/support/standin_process.h"

namespace suggest {
namespace {

struct DialectCase {
  const char* name;
  ClusterDialect dialect;
};

ClusterDialect typeless() {
  ClusterDialect d;
  d.mappingType.clear();
  return d;
}

std::ostream& operator<<(std::ostream& out, const DialectCase& d) { return out << d.name; }

const DialectCase kDialects[] = {{"es6", ClusterDialect{}}, {"es8", typeless()}};

constexpr const char* kAlias = "search_suggest_index";
constexpr const char* kOld = "search_suggest_index-20261220000000";
constexpr const char* kNew = "search_suggest_index-20261221000000";
const std::vector<std::string> kJson = {"Content-Type: application/json"};

class RebuildTest : public ::testing::TestWithParam<DialectCase> {
 protected:
  void SetUp() override {
    // The cluster publishes the relay's address: every request of the
    // client goes through it.
    auto relay = ReplyRelay::start();
    ASSERT_TRUE(relay.ok()) << relay.error().text();
    relay_ = std::move(relay.value());
    auto standin = StandinProcess::start({.publishAddress = relay_->address(), .dialect = GetParam().name});
    ASSERT_TRUE(standin.ok()) << standin.error().text();
    standin_ = std::move(standin.value());
    relay_->setUpstream(standin_->port());
    EsClientOptions o;
    o.startupDeadline = std::chrono::milliseconds(1000);
    auto client = EsClient::connect({relay_->url()}, o);
    ASSERT_TRUE(client.ok()) << client.error().text();
    client_ = client.value();
    auto file = parseIndexSettings(R"({"settings":{"number_of_replicas":1},)"
                                   R"("mappings":{"properties":{"keyword":{"type":"keyword"}}}})");
    ASSERT_TRUE(file.ok());
    settings_ = *file;
  }

  HttpReply send(std::string_view method, const std::string& path, std::string_view body = {}) {
    auto reply = httpRequest(method, standin_->url() + path, body, kJson);
    EXPECT_TRUE(reply.ok()) << reply.error().text();
    return reply.ok() ? reply.value() : HttpReply{};
  }

  Rebuild rebuild(ClusterDialect dialect, double minRatio = 0.5) {
    RebuildOptions options;
    options.alias = kAlias;
    options.generation = kNew;
    options.clusterWait = std::chrono::seconds(20);
    options.minRatio = minRatio;
    options.mark = GenerationMark{"run-a", "host:/run/lock", false};
    options.log = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      log_ += std::string(line) + "\n";
    };
    return Rebuild(*client_, std::move(dialect), settings_, options);
  }

  // Documents written as the load writes them: into the generation by name.
  void load(const std::string& index, int documents) {
    std::string body;
    for (int i = 0; i < documents; ++i) {
      body += "{\"index\":{\"_index\":\"" + index + "\",\"_id\":\"" + std::to_string(i) + "\"" +
              (GetParam().dialect.typed() ? ",\"_type\":\"search_suggest_type\"" : "") + "}}\n{\"keyword\":\"k" +
              std::to_string(i) + "\"}\n";
    }
    auto reply = httpRequest("POST", standin_->url() + "/_bulk", body, {"Content-Type: application/x-ndjson"});
    ASSERT_TRUE(reply.ok());
    ASSERT_EQ(reply->status, 200) << reply->body;
    ASSERT_NE(reply->body.find("\"errors\":false"), std::string::npos) << reply->body;
  }

  // An older generation with documents, named by the alias.
  void makeLive(const std::string& index, int documents) {
    load(index, documents);
    ASSERT_EQ(send("POST", "/_aliases", R"({"actions":[{"add":{"index":")" + index +
                                            R"(","alias":"search_suggest_index"}}]})").status, 200);
  }

  std::string aliasBody() { return send("GET", std::string("/_alias/") + kAlias).body; }
  std::string aliasOn(const std::string& index) {
    return "{\"" + index + "\":{\"aliases\":{\"search_suggest_index\":{}}}}";
  }
  long headStatus(const std::string& index) { return send("HEAD", "/" + index).status; }
  bool logHas(const std::string& piece) { return log_.find(piece) != std::string::npos; }

  std::unique_ptr<ReplyRelay> relay_;
  std::unique_ptr<StandinProcess> standin_;
  std::shared_ptr<EsClient> client_;
  IndexSettingsFile settings_;
  std::mutex mu_;
  std::string log_;
};

TEST_P(RebuildTest, AFailedCheckLeavesTheAliasAndDeletesTheNewGeneration) {
  ASSERT_EQ(send("PUT", std::string("/") + kOld).status, 200);
  ASSERT_EQ(send("POST", "/_aliases", R"({"actions":[{"add":{"index":")" + std::string(kOld) +
                                          R"(","alias":"search_suggest_index"}}]})").status, 200);
  struct Case {
    const char* name;
    LoadReport load;
    const char* reason;
  };
  const Case cases[] = {
      {"the load lost documents", {"documents were lost: chunks failed 1, rejected 0, not delivered 0", 3},
       "rebuild: the load failed, the alias search_suggest_index is not moved: documents were lost"},
      {"the count is short", {"", 4}, "holds 3 documents, but 4 distinct documents were delivered"},
      {"the count is long", {"", 2}, "holds 3 documents, but 2 distinct documents were delivered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    Rebuild r = rebuild(GetParam().dialect);
    bool stop = true;
    ASSERT_TRUE(r.create(&stop).ok()) << log_;
    EXPECT_FALSE(stop);
    load(kNew, 3);
    EXPECT_FALSE(r.finish(c.load));
    EXPECT_NE(log_.find(c.reason), std::string::npos) << log_;
    EXPECT_NE(log_.find(std::string("rebuild: deleted the new generation ") + kNew), std::string::npos) << log_;
    EXPECT_EQ(headStatus(kNew), 404);
    EXPECT_EQ(aliasBody(), "{\"" + std::string(kOld) + "\":{\"aliases\":{\"search_suggest_index\":{}}}}");
  }
}

TEST_P(RebuildTest, AClusterThatRefusesTheRestoreFailsTheCheck) {
  Rebuild r = rebuild(GetParam().dialect);
  bool stop = true;
  ASSERT_TRUE(r.create(&stop).ok()) << log_;
  load(kNew, 3);
  relay_->addRule({"PUT", std::string("/") + kNew + "/_settings", ReplyRelay::Fault::kRefuse, 1, 500});
  EXPECT_FALSE(r.finish({"", 3}));
  EXPECT_NE(log_.find(std::string("rebuild: the check failed, the alias search_suggest_index is not moved: ") +
                      "restoring the settings of " + kNew + ": elastic: Error 500 (Internal Server Error)"),
            std::string::npos)
      << log_;
  EXPECT_EQ(headStatus(kNew), 404);
  EXPECT_EQ(send("GET", std::string("/_alias/") + kAlias).status, 404);
}

TEST_P(RebuildTest, ASwapOverAConcreteIndexRemovesItInTheSameCall) {
  // What an upsert run leaves: a concrete index of the alias's name.
  load(kAlias, 2);
  Rebuild r = rebuild(GetParam().dialect);
  bool stop = true;
  ASSERT_TRUE(r.create(&stop).ok()) << log_;
  // Refresh is off for the load: nothing shows before the check's refresh.
  load(kNew, 3);
  EXPECT_NE(send("GET", std::string("/") + kNew + "/_count").body.find("\"count\":0,"), std::string::npos);
  ASSERT_TRUE(r.finish({"", 3})) << log_;
  EXPECT_EQ(aliasBody(), "{\"" + std::string(kNew) + "\":{\"aliases\":{\"search_suggest_index\":{}}}}");
  EXPECT_NE(send("GET", std::string("/") + kAlias + "/_count").body.find("\"count\":3,"), std::string::npos);
  const std::string settings = send("GET", std::string("/") + kNew + "/_settings?flat_settings=true").body;
  EXPECT_NE(settings.find(R"("index.number_of_replicas":"1")"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("refresh_interval"), std::string::npos) << "the cluster's default is back\n" << settings;
  EXPECT_NE(log_.find("health yellow, 3 documents counted, 3 distinct documents delivered"), std::string::npos)
      << log_;
  EXPECT_NE(log_.find("from the concrete index search_suggest_index, removed in the same call"), std::string::npos)
      << log_;
}

TEST_P(RebuildTest, TheClusterRefusesTheOtherDialectsMappingAndNothingIsLeft) {
  ClusterDialect wrong = GetParam().dialect.typed() ? typeless() : ClusterDialect{};
  Rebuild r = rebuild(wrong);
  bool stop = true;
  Status created = r.create(&stop);
  ASSERT_FALSE(created.ok());
  EXPECT_FALSE(stop);
  // 6.x takes the typeless mapping's members for type names; 8.x finds a
  // type name among a root mapping's parameters.
  const char* refusal = GetParam().dialect.typed() ? "as the final mapping would have more than 1 type"
                                                   : "Root mapping definition has unsupported parameters";
  EXPECT_NE(created.error().text().find(refusal), std::string::npos) << created.error().text();
  EXPECT_NE(log_.find("does not exist: nothing to delete"), std::string::npos) << log_;
  EXPECT_EQ(headStatus(kNew), 404);
}

TEST_P(RebuildTest, ANameThatIsTakenIsAStopAndTheIndexIsLeftAlone) {
  load(kNew, 1);
  Rebuild r = rebuild(GetParam().dialect);
  bool stop = false;
  Status created = r.create(&stop);
  ASSERT_FALSE(created.ok());
  EXPECT_TRUE(stop);
  EXPECT_NE(created.error().text().find("exists already and is not written over"), std::string::npos);
  EXPECT_EQ(headStatus(kNew), 200);
  EXPECT_NE(send("GET", std::string("/") + kNew + "/_count").body.find("\"count\":1,"), std::string::npos);
}

// The create's reply lost once (libcurl may send the request again on a
// fresh connection, which the cluster answers "already exists") or every
// time: the index of that name carries this run's mark, so it is the run's.
TEST_P(RebuildTest, ALostCreateReplyIsRecognisedAsTheRunsOwnCreate) {
  for (int lost : {1, 2}) {
    SCOPED_TRACE(lost);
    log_.clear();
    send("DELETE", std::string("/") + kNew);
    relay_->addRule({"PUT", std::string("/") + kNew, ReplyRelay::Fault::kDrop, lost});
    Rebuild r = rebuild(GetParam().dialect);
    bool stop = true;
    ASSERT_TRUE(r.create(&stop).ok()) << log_;
    EXPECT_FALSE(stop);
    EXPECT_TRUE(logHas("but the index carries this run's mark: it is this run's")) << log_;
    load(kNew, 3);
    ASSERT_TRUE(r.finish({"", 3})) << log_;
    EXPECT_EQ(aliasBody(), aliasOn(kNew));
  }
}

// The swap applied but its reply was lost twice: the one node was taken for
// dead, and the look at the alias waits for it to answer again.
TEST_P(RebuildTest, ASwapWhoseReplyIsLostTwiceIsLookedAtOnceTheNodeAnswers) {
  makeLive(kOld, 2);
  Rebuild r = rebuild(GetParam().dialect);
  bool stop = true;
  ASSERT_TRUE(r.create(&stop).ok()) << log_;
  load(kNew, 3);
  relay_->addRule({"POST", "/_aliases", ReplyRelay::Fault::kDrop, 2});
  ASSERT_TRUE(r.finish({"", 3})) << log_;
  EXPECT_TRUE(logHas("rebuild: the reply of the swap failed (")) << log_;
  EXPECT_TRUE(logHas(std::string("but search_suggest_index names ") + kNew + ": the swap was made")) << log_;
  EXPECT_EQ(aliasBody(), aliasOn(kNew));
  EXPECT_TRUE(logHas(std::string("kept for a roll-back: ") + kOld)) << log_;
}

// The generation deleted during the load and made again by a write (no
// mapping, no mark), or replaced by another run's index of the same name:
// the run fails, the alias stays, and the index is not the run's to delete.
TEST_P(RebuildTest, AnIndexThatIsNoLongerTheRunsOwnIsNeverPublished) {
  const std::string typedOpen = GetParam().dialect.typed() ? R"({"search_suggest_type":)" : "";
  const std::string typedClose = GetParam().dialect.typed() ? "}" : "";
  const std::string othersIndex = R"({"mappings":)" + typedOpen +
                                  R"({"_meta":{"suggest_rebuild":{"run":"run-b","lock":"h:/l","state":"loading"}}})" +
                                  typedClose + "}";
  for (bool byWrite : {true, false}) {
    SCOPED_TRACE(byWrite ? "made again by a write" : "another run's index");
    log_.clear();
    send("DELETE", std::string("/") + kNew);
    send("DELETE", std::string("/") + kOld);
    makeLive(kOld, 3);
    Rebuild r = rebuild(GetParam().dialect);
    bool stop = true;
    ASSERT_TRUE(r.create(&stop).ok()) << log_;
    ASSERT_EQ(send("DELETE", std::string("/") + kNew).status, 200);
    if (!byWrite) {
      ASSERT_EQ(send("PUT", std::string("/") + kNew, othersIndex).status, 200) << othersIndex;
    }
    load(kNew, 3);
    EXPECT_FALSE(r.finish({"", 3}));
    EXPECT_TRUE(logHas(std::string("rebuild: the check failed, the alias search_suggest_index is not moved: ") + kNew +
                       " is no longer the index this run created"))
        << log_;
    EXPECT_TRUE(logHas(byWrite ? "without a run's mark" : "made by run run-b")) << log_;
    EXPECT_TRUE(logHas("is not the index this run created: it is left alone")) << log_;
    EXPECT_EQ(aliasBody(), aliasOn(kOld));
    EXPECT_EQ(headStatus(kNew), 200);
    auto stats = standin_->control("GET", "/_standin/stats");
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->find(std::string("PUT /") + kNew + "/_settings"), std::string::npos) << "its settings were changed";
  }
}

// A new generation with fewer than the floor's share of the live one's
// documents is not published, and is deleted; at the share, or with the
// floor off, it is.
TEST_P(RebuildTest, TheFloorKeepsAFarSmallerGenerationOut) {
  struct Case {
    int documents;
    double minRatio;
    bool published;
  };
  for (const Case& c : {Case{4, 0.5, false}, Case{5, 0.5, true}, Case{1, 0.0, true}}) {
    SCOPED_TRACE(std::to_string(c.documents) + " documents, floor " + std::to_string(c.minRatio));
    log_.clear();
    send("DELETE", std::string("/") + kNew);
    send("DELETE", std::string("/") + kOld);
    makeLive(kOld, 10);
    Rebuild r = rebuild(GetParam().dialect, c.minRatio);
    bool stop = true;
    ASSERT_TRUE(r.create(&stop).ok()) << log_;
    load(kNew, c.documents);
    EXPECT_EQ(r.finish({"", c.documents}), c.published) << log_;
    EXPECT_EQ(aliasBody(), aliasOn(c.published ? kNew : kOld));
    if (!c.published) {
      EXPECT_TRUE(logHas(std::string("rebuild: the floor failed, the alias search_suggest_index is not moved: ") + kNew +
                         " holds 4 documents, fewer than 0.5 of the 10 that search_suggest_index names now (" + kOld +
                         ")"))
          << log_;
      EXPECT_EQ(headStatus(kNew), 404);
    }
  }
}

// "loading" from the create until every check has passed, "checked" only
// then: a generation whose check failed, and whose delete failed too, is
// never taken for a roll-back.
TEST_P(RebuildTest, TheMarkSaysCheckedOnlyOnceTheCheckHasPassed) {
  makeLive(kOld, 2);
  const std::string mapping = std::string("/") + kNew + "/_mapping";
  {
    Rebuild r = rebuild(GetParam().dialect);
    bool stop = true;
    ASSERT_TRUE(r.create(&stop).ok()) << log_;
    EXPECT_NE(send("GET", mapping).body.find(R"("run":"run-a","lock":"host:/run/lock","state":"loading")"),
              std::string::npos);
    load(kNew, 3);
    relay_->addRule({"DELETE", std::string("/") + kNew, ReplyRelay::Fault::kRefuse, 1, 503});
    EXPECT_FALSE(r.finish({"", 4}));
    EXPECT_TRUE(logHas("deleting the new generation " + std::string(kNew) + " failed")) << log_;
    EXPECT_NE(send("GET", mapping).body.find(R"("state":"loading")"), std::string::npos);
  }
  ASSERT_EQ(send("DELETE", std::string("/") + kNew).status, 200);
  Rebuild r = rebuild(GetParam().dialect);
  bool stop = true;
  ASSERT_TRUE(r.create(&stop).ok()) << log_;
  load(kNew, 3);
  ASSERT_TRUE(r.finish({"", 3})) << log_;
  const std::string body = send("GET", mapping).body;
  EXPECT_NE(body.find(R"("run":"run-a","lock":"host:/run/lock","state":"checked")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("keyword":{"type":"keyword"})"), std::string::npos) << "the update keeps the fields\n" << body;
}

// A live generation created after this run's (a run that began later
// published first) is not replaced by an older one, whatever the names.
TEST_P(RebuildTest, ALiveGenerationCreatedAfterTheRunsOwnIsNotReplaced) {
  Rebuild r = rebuild(GetParam().dialect);
  bool stop = true;
  ASSERT_TRUE(r.create(&stop).ok()) << log_;
  load(kNew, 3);
  // Created a few milliseconds later, by the cluster's clock; named earlier.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string later = "search_suggest_index-20261219000000";
  makeLive(later, 3);
  EXPECT_FALSE(r.finish({"", 3}));
  EXPECT_TRUE(logHas("search_suggest_index names " + later + ", created after " + std::string(kNew) +
                     ": the alias is not moved back"))
      << log_;
  EXPECT_EQ(aliasBody(), aliasOn(later));
  EXPECT_EQ(headStatus(kNew), 404);
}

INSTANTIATE_TEST_SUITE_P(Dialects, RebuildTest, ::testing::ValuesIn(kDialects),
                         [](const ::testing::TestParamInfo<DialectCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace suggest
