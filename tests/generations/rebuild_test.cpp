// The steps of a rebuild against the stand-in, in a typed (es6) and a
// typeless (es8) dialect: a check that fails leaves the alias and deletes
// the new generation, a swap moves the alias in one call, and a mapping of
// the wrong form is refused by the cluster and cleaned up.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "generations/rebuild.h"
#include "generations/rebuild_calls.h"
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
    auto standin = StandinProcess::start({.dialect = GetParam().name});
    ASSERT_TRUE(standin.ok()) << standin.error().text();
    standin_ = std::move(standin.value());
    EsClientOptions o;
    o.startupDeadline = std::chrono::milliseconds(1000);
    auto client = EsClient::connect({standin_->url()}, o);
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

  Rebuild rebuild(ClusterDialect dialect) {
    RebuildOptions options;
    options.alias = kAlias;
    options.generation = kNew;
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

  std::string aliasBody() { return send("GET", std::string("/_alias/") + kAlias).body; }
  long headStatus(const std::string& index) { return send("HEAD", "/" + index).status; }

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
  // The next request, the restore of the settings, gets a 500.
  ASSERT_TRUE(standin_->control("POST", "/_standin/request-status?status=500&requests=1").ok());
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
  EXPECT_NE(created.error().text().find("Root mapping definition has unsupported parameters"), std::string::npos)
      << created.error().text();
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

INSTANTIATE_TEST_SUITE_P(Dialects, RebuildTest, ::testing::ValuesIn(kDialects),
                         [](const ::testing::TestParamInfo<DialectCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace suggest
