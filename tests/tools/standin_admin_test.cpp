// The stand-in's index and alias administration, as a rebuild behind an
// alias uses it: indices by name, atomic alias updates, settings, refresh,
// count, health, listing by pattern, writes through an alias, and the
// mapping forms each dialect takes or refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/standin_process.h"

namespace suggest {
namespace {

const std::vector<std::string> kJson = {"Content-Type: application/json"};
const std::vector<std::string> kNdjson = {"Content-Type: application/x-ndjson"};

class StandinAdminTest : public ::testing::Test {
 protected:
  void start(const std::string& dialect) {
    node_.reset();
    auto started = StandinProcess::start({.dialect = dialect});
    ASSERT_TRUE(started.ok()) << started.error().text();
    node_ = std::move(started.value());
  }
  void SetUp() override { start("es6"); }

  HttpReply send(std::string_view method, std::string_view path, std::string_view body = {}) {
    auto reply = httpRequest(method, node_->url() + std::string(path), body, kJson);
    EXPECT_TRUE(reply.ok()) << reply.error().text();
    return reply.ok() ? reply.value() : HttpReply{};
  }
  // A status and a piece of the reply body.
  void expect(std::string_view method, std::string_view path, std::string_view body, long status,
              std::string_view piece) {
    HttpReply reply = send(method, path, body);
    EXPECT_EQ(reply.status, status) << method << " " << path << ": " << reply.body;
    EXPECT_NE(reply.body.find(piece), std::string::npos) << method << " " << path << ": " << reply.body;
  }
  HttpReply bulk(std::string_view index, int id) {
    std::string body = "{\"index\":{\"_index\":\"" + std::string(index) + "\",\"_type\":\"t\",\"_id\":\"" +
                       std::to_string(id) + "\"}}\n{\"n\":" + std::to_string(id) + "}\n";
    auto reply = httpRequest("POST", node_->url() + "/_bulk", body, kNdjson);
    EXPECT_TRUE(reply.ok());
    return reply.ok() ? reply.value() : HttpReply{};
  }

  std::unique_ptr<StandinProcess> node_;
};

TEST_F(StandinAdminTest, IndicesAreCreatedReadAndDeletedByName) {
  expect("PUT", "/g1", R"({"settings":{"number_of_replicas":0}})", 200, R"("acknowledged":true)");
  expect("PUT", "/g1", "", 400, "\"type\":\"resource_already_exists_exception\",\"reason\":\"index [g1/");
  expect("PUT", "/Upper", "", 400, "Invalid index name [Upper], must be lowercase");
  expect("PUT", "/_x", "", 404, "no handler found");  // names starting with _ are endpoints
  expect("PUT", "/g2", R"({"aliases":{"g1":{}}})", 400, "an index exists with the same name as the alias");
  EXPECT_EQ(send("HEAD", "/g1").status, 200);
  EXPECT_EQ(send("HEAD", "/nope").status, 404);
  expect("GET", "/g1", "", 200, R"({"g1":{"aliases":{},"mappings":{},"settings":{"index":{)");
  expect("GET", "/g1", "", 200, R"("number_of_replicas":"0")");
  expect("GET", "/nope", "", 404, R"("type":"index_not_found_exception","reason":"no such index [nope]")");
  expect("DELETE", "/nope", "", 404, "index_not_found_exception");
  expect("DELETE", "/g1", "", 200, R"({"acknowledged":true})");
  EXPECT_EQ(send("HEAD", "/g1").status, 404);
}

TEST_F(StandinAdminTest, AliasUpdatesApplyWholeOrNotAtAll) {
  for (const char* index : {"/a1", "/a2"}) ASSERT_EQ(send("PUT", index).status, 200);
  expect("GET", "/_alias/live", "", 404, R"({"error":"alias [live] missing","status":404})");
  expect("POST", "/_aliases", R"({"actions":[{"add":{"index":"a1","alias":"live"}}]})", 200, "true");
  expect("GET", "/_alias/live", "", 200, R"({"a1":{"aliases":{"live":{}}}})");
  EXPECT_EQ(send("HEAD", "/live").status, 200);

  struct Case {
    const char* name;
    const char* actions;
    long status;
    const char* piece;
  };
  const Case refused[] = {
      {"the second action names no index", R"([{"remove":{"index":"a1","alias":"live"}},{"add":{"index":"zz","alias":"live"}}])",
       404, "no such index [zz]"},
      {"an alias of an index's name", R"([{"remove":{"index":"a1","alias":"live"}},{"add":{"index":"a2","alias":"a1"}}])",
       400, "Invalid alias name [a1], an index exists with the same name as the alias"},
      {"removing an alias the index lacks", R"([{"add":{"index":"a2","alias":"live"}},{"remove":{"index":"a2","alias":"other"}}])",
       404, "aliases [other] missing"},
      {"remove_index on an alias", R"([{"remove_index":{"index":"live"}}])", 400, "matches an alias"},
      {"no actions", "[]", 400, "no action requested"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    expect("POST", "/_aliases", std::string(R"({"actions":)") + c.actions + "}", c.status, c.piece);
    expect("GET", "/_alias/live", "", 200, R"({"a1":{"aliases":{"live":{}}}})");
  }
  expect("POST", "/_aliases",
         R"({"actions":[{"remove":{"index":"a1","alias":"live"}},{"add":{"index":"a2","alias":"live"}}]})", 200, "true");
  expect("GET", "/_alias/live", "", 200, R"({"a2":{"aliases":{"live":{}}}})");
  expect("DELETE", "/live", "", 400, "matches an alias, specify the corresponding concrete indices instead");
}

TEST_F(StandinAdminTest, RemoveIndexRunsFirstSoAnAliasMayTakeTheIndexsName) {
  ASSERT_EQ(bulk("search", 1).status, 200);  // a write creates a concrete index
  ASSERT_EQ(send("PUT", "/search-2").status, 200);
  expect("POST", "/_aliases", R"({"actions":[{"add":{"index":"search-2","alias":"search"}}]})", 400,
         "Invalid alias name [search], an index exists with the same name as the alias");
  expect("POST", "/_aliases",
         R"({"actions":[{"add":{"index":"search-2","alias":"search"}},{"remove_index":{"index":"search"}}]})", 200,
         "true");
  expect("GET", "/_alias/search", "", 200, R"({"search-2":{"aliases":{"search":{}}}})");
  auto dump = node_->dump();
  ASSERT_TRUE(dump.ok());
  EXPECT_EQ(dump.value(), "") << "the removed index took its documents with it";
}

TEST_F(StandinAdminTest, WritesGoThroughAnAliasOfOneIndex) {
  for (const char* index : {"/w1", "/w2"}) ASSERT_EQ(send("PUT", index).status, 200);
  ASSERT_EQ(send("POST", "/_aliases", R"({"actions":[{"add":{"index":"w1","alias":"w"}}]})").status, 200);
  HttpReply one = bulk("w", 1);
  EXPECT_EQ(one.status, 200);
  EXPECT_NE(one.body.find(R"({"index":{"_index":"w1","_type":"t","_id":"1")"), std::string::npos) << one.body;
  expect("GET", "/w/_count", "", 200, "\"count\":1,");
  ASSERT_EQ(send("POST", "/_aliases", R"({"actions":[{"add":{"index":"w2","alias":"w"}}]})").status, 200);
  HttpReply two = bulk("w", 2);
  EXPECT_EQ(two.status, 400);
  EXPECT_NE(two.body.find("no write index is defined for alias [w]"), std::string::npos) << two.body;
  expect("GET", "/w/_count", "", 200, "\"count\":1,");
}

TEST_F(StandinAdminTest, SettingsRefreshCountHealthAndListing) {
  expect("PUT", "/s-1", R"({"settings":{"index":{"number_of_replicas":0,"refresh_interval":"-1"}}})", 200, "true");
  ASSERT_EQ(send("PUT", "/s-2").status, 200);
  ASSERT_EQ(send("PUT", "/other").status, 200);
  ASSERT_EQ(bulk("s-1", 1).status, 200);
  // Refresh off: a write shows only after a refresh.
  expect("GET", "/s-1/_count", "", 200, "\"count\":0,");
  expect("POST", "/s-1/_refresh", "", 200, R"("_shards")");
  expect("GET", "/s-1/_count", "", 200, "\"count\":1,");
  expect("GET", "/_cluster/health/s-1?wait_for_status=yellow&timeout=5s", "", 200,
         R"("status":"green","timed_out":false)");
  expect("GET", "/_cluster/health/s-1?wait_for_status=green&timeout=5s", "", 200, R"("status":"green")");
  expect("GET", "/_cluster/health/s-2?wait_for_status=green&timeout=1s", "", 408,
         R"("status":"yellow","timed_out":true)");
  expect("GET", "/_cluster/health/nope?wait_for_status=yellow&timeout=1s", "", 408, R"("status":"red")");

  expect("PUT", "/s-1/_settings", R"({"index":{"number_of_replicas":1,"refresh_interval":null}})", 200, "true");
  expect("GET", "/s-1/_settings?flat_settings=true", "", 200, R"("index.number_of_replicas":"1")");
  expect("GET", "/_cluster/health/s-1?wait_for_status=yellow&timeout=5s", "", 200, R"("status":"yellow")");
  expect("PUT", "/s-1/_settings", R"({"index":{"number_of_shards":2}})", 400,
         "Can't update non dynamic settings [[index.number_of_shards]]");
  ASSERT_EQ(bulk("s-1", 2).status, 200);
  expect("GET", "/s-1/_count", "", 200, "\"count\":2,");  // refresh on again: seen at once

  HttpReply settings = send("GET", "/s-*/_settings?flat_settings=true");
  EXPECT_EQ(settings.status, 200);
  EXPECT_NE(settings.body.find("\"s-1\":"), std::string::npos);
  EXPECT_NE(settings.body.find("\"s-2\":"), std::string::npos);
  EXPECT_EQ(settings.body.find("\"other\""), std::string::npos) << settings.body;
  expect("GET", "/none-*/_settings", "", 200, "{}");
  expect("GET", "/_cat/indices/s-*?format=json&h=index,docs.count", "", 200,
         R"([{"index":"s-1","docs.count":"2"},{"index":"s-2","docs.count":"0"}])");
}

TEST_F(StandinAdminTest, EachDialectTakesItsMappingFormAndRefusesTheOther) {
  const std::string typed = R"({"mappings":{"search_suggest_type":{"properties":{"k":{"type":"keyword"}}}}})";
  const std::string typeless = R"({"mappings":{"properties":{"k":{"type":"keyword"}}}})";
  struct Case {
    const char* dialect;
    const std::string* body;
    const char* query;
    long status;
    const char* piece;
  };
  const Case cases[] = {
      {"es6", &typed, "", 200, "true"},
      {"es6", &typeless, "", 400, "Root mapping definition has unsupported parameters:  [k : "},
      {"es7", &typeless, "", 200, "true"},
      {"es7", &typed, "", 400, "Root mapping definition has unsupported parameters:  [search_suggest_type : "},
      {"es7", &typed, "?include_type_name=true", 200, "true"},
      {"es8", &typeless, "", 200, "true"},
      {"es8", &typed, "", 400, "mapper_parsing_exception"},
      {"opensearch2", &typed, "?include_type_name=true", 400, "mapper_parsing_exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dialect) + " " + *c.body + c.query);
    start(c.dialect);
    expect("PUT", std::string("/m") + c.query, *c.body, c.status, c.piece);
  }
  // A 6.x index's one type is the mapping's: another type is refused.
  start("es6");
  ASSERT_EQ(send("PUT", "/m", typed).status, 200);
  HttpReply other = bulk("m", 1);
  EXPECT_NE(other.body.find("final mapping would have more than 1 type: [search_suggest_type, t]"), std::string::npos)
      << other.body;
  expect("GET", "/m", "", 200, R"("mappings":{"search_suggest_type":{"properties":{"k":{"type":"keyword"}}}})");
  start("es8");
  ASSERT_EQ(send("PUT", "/m", typeless).status, 200);
  expect("GET", "/m", "", 200, R"("mappings":{"properties":{"k":{"type":"keyword"}}})");
}

}  // namespace
}  // namespace suggest
