// The stand-in's index and alias administration, as a rebuild behind an
// alias uses it: indices by name, atomic alias updates, settings, refresh,
// count, health, listing by pattern, writes through an alias, and the
// mapping forms each dialect takes or refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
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
  expect("DELETE", "/live", "", 404, "no such index [live]");  // 6.x: an alias is no index to delete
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

// A delete resolves names against concrete indices only: an alias's name
// is a 404 up to 7.x and a 400 from 8.x on, a wildcard never reaches an
// alias, and allow_no_indices=false makes a wildcard that matches nothing a
// 404.
TEST_F(StandinAdminTest, DeleteNeverReachesAnIndexThroughItsAlias) {
  struct Case {
    const char* dialect;
    long aliasStatus;
    const char* aliasPiece;
  };
  const Case cases[] = {
      {"es6", 404, "no such index [live]"},
      {"es7", 404, "no such index [live]"},
      {"es8", 400, "The provided expression [live] matches an alias"},
      {"opensearch2", 404, "no such index [live]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialect);
    start(c.dialect);
    ASSERT_EQ(send("PUT", "/index", R"({"aliases":{"live":{}}})").status, 200);
    ASSERT_EQ(send("PUT", "/index2").status, 200);
    expect("DELETE", "/live", "", c.aliasStatus, c.aliasPiece);
    expect("DELETE", "/live,index2", "", c.aliasStatus, c.aliasPiece);
    expect("DELETE", "/liv*", "", 200, R"({"acknowledged":true})");
    expect("DELETE", "/liv*?allow_no_indices=false", "", 404, "no such index [liv*]");
    expect("DELETE", "/live?ignore_unavailable=true", "", 200, R"({"acknowledged":true})");
    EXPECT_EQ(send("HEAD", "/index").status, 200) << "nothing deleted through the alias";
    EXPECT_EQ(send("HEAD", "/index2").status, 200);
    expect("DELETE", "/live,index2?ignore_unavailable=true", "", 200, R"({"acknowledged":true})");
    EXPECT_EQ(send("HEAD", "/index2").status, 404);
    EXPECT_EQ(send("HEAD", "/index").status, 200);
  }
}

std::string shippedSettingsFile() {
  std::ifstream in(SUGGEST_SOURCE_DIR "/data/index/search_suggest_index.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Field types, the parameters each takes, and the analysis components
// named: a mapping a cluster refuses is refused here too, in each version's
// words.
TEST_F(StandinAdminTest, MappingsAndAnalysisAreCheckedAsTheClustersCheckThem) {
  const std::string analysis =
      R"("settings":{"analysis":{"filter":{"grams":{"type":"edge_ngram","min_gram":1,"max_gram":20}},)"
      R"("analyzer":{"prefix":{"tokenizer":"keyword","filter":["lowercase","grams"]}}}})";
  auto body = [&](const std::string& settings, const std::string& fields, bool typed) {
    std::string mapping = R"({"properties":)" + fields + "}";
    if (typed) mapping = R"({"t":)" + mapping + "}";
    return "{" + settings + (settings.empty() ? "" : ",") + R"("mappings":)" + mapping + "}";
  };
  struct Case {
    const char* name;
    std::string settings;
    std::string fields;
    const char* piece6;  // what 6.x answers; nullptr: accepted
    const char* piece8;  // what 8.x answers
  };
  const Case cases[] = {
      {"stock types and a defined analyzer", analysis,
       R"({"k":{"type":"keyword","ignore_above":256,"fields":{"p":{"type":"text","analyzer":"prefix"}}},)"
       R"("n":{"type":"long"},"r":{"type":"double"},"b":{"type":"boolean"},"o":{"properties":{"x":{"type":"date"}}}})",
       nullptr, nullptr},
      {"an unknown type", "", R"({"k":{"type":"string"}})", "No handler for type [string] declared on field [k]",
       "No handler for type [string] declared on field [k]"},
      {"a field without a type", "", R"({"k":{"index":true}})", "No type specified for field [k]",
       "No type specified for field [k]"},
      {"a parameter the type does not take", "", R"({"k":{"type":"keyword","analyzer":"standard"}})",
       "Mapping definition for [k] has unsupported parameters:  [analyzer : standard]",
       "unknown parameter [analyzer] on mapper [k] of type [keyword]"},
      {"a multi-field's parameter", "", R"({"k":{"type":"keyword","fields":{"p":{"type":"long","norms":false}}}})",
       "Mapping definition for [p] has unsupported parameters:  [norms : false]",
       "unknown parameter [norms] on mapper [p] of type [long]"},
      {"an analyzer that is not defined", "", R"({"k":{"type":"text","analyzer":"prefix"}})",
       "analyzer [prefix] has not been configured in mappings", "analyzer [prefix] has not been configured in mappings"},
      {"a search analyzer that is not defined", analysis,
       R"({"k":{"type":"text","analyzer":"prefix","search_analyzer":"prefix_query"}})",
       "analyzer [prefix_query] has not been configured in mappings",
       "analyzer [prefix_query] has not been configured in mappings"},
      {"a filter that is not defined",
       R"("settings":{"analysis":{"analyzer":{"prefix":{"tokenizer":"keyword","filter":["lowercase","grams"]}}}})",
       R"({"k":{"type":"keyword"}})", "Custom Analyzer [prefix] failed to find filter under name [grams]",
       "Custom Analyzer [prefix] failed to find filter under name [grams]"},
      {"a tokenizer that is not defined", R"("settings":{"analysis":{"analyzer":{"prefix":{"tokenizer":"kw"}}}})",
       R"({"k":{"type":"keyword"}})", "Custom Analyzer [prefix] failed to find tokenizer under name [kw]",
       "Custom Analyzer [prefix] failed to find tokenizer under name [kw]"},
      {"a filter of an unknown type", R"("settings":{"analysis":{"filter":{"grams":{"type":"edge_grams"}}}})",
       R"({"k":{"type":"keyword"}})", "Unknown filter type [edge_grams] for [grams]",
       "Unknown filter type [edge_grams] for [grams]"},
      {"an analyzer with neither type nor tokenizer",
       R"("settings":{"analysis":{"analyzer":{"prefix":{"filter":["lowercase"]}}}})", R"({"k":{"type":"keyword"}})",
       "analyzer [prefix] must specify either an analyzer type, or a tokenizer",
       "analyzer [prefix] must specify either an analyzer type, or a tokenizer"},
      {"a normalizer that is not defined", "", R"({"k":{"type":"keyword","normalizer":"folded"}})",
       "normalizer [folded] not found for field [k]", "normalizer [folded] not found for field [k]"},
  };
  for (const char* dialect : {"es6", "es8"}) {
    start(dialect);
    const bool typed = std::string_view(dialect) == "es6";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(dialect) + ": " + c.name);
      const char* piece = typed ? c.piece6 : c.piece8;
      if (piece == nullptr) {
        expect("PUT", "/m", body(c.settings, c.fields, typed), 200, "true");
        ASSERT_EQ(send("DELETE", "/m").status, 200);
      } else {
        expect("PUT", "/m", body(c.settings, c.fields, typed), 400, piece);
        EXPECT_EQ(send("HEAD", "/m").status, 404) << "a refused create makes nothing";
      }
    }
    // The program's own settings file, in the dialect's form.
    std::string shipped = shippedSettingsFile();
    if (typed) {
      const size_t at = shipped.find("\"mappings\": {");
      ASSERT_NE(at, std::string::npos);
      shipped.replace(at, 13, R"("mappings": {"search_suggest_type": {)");
      shipped.insert(shipped.rfind('}'), "}");
    }
    expect("PUT", "/shipped", shipped, 200, "true");
  }
}

// "dynamic": "strict" refuses a document with an unmapped field, at the root
// or in an object, and a mapped field refuses a value of another kind; the
// other items of the request are stored.
TEST_F(StandinAdminTest, AStrictMappingRefusesUnmappedFieldsAndValuesOfAnotherKind) {
  const char* fields =
      R"({"dynamic":"strict","properties":{"k":{"type":"keyword"},"n":{"type":"long"},"r":{"type":"double"},)"
      R"("b":{"type":"boolean"},"o":{"properties":{"x":{"type":"long"}}},"free":{"type":"object","dynamic":true}}})";
  struct Expected {
    const char* document;
    int status;
    const char* piece6;
    const char* piece8;
  };
  const Expected items[] = {
      {R"({"k":"a","n":1,"r":0,"b":true,"o":{"x":"2"},"free":{"any":1}})", 201, nullptr, nullptr},
      {R"({"k":"a","extra":1})", 400,
       R"("type":"strict_dynamic_mapping_exception","reason":"mapping set to strict, dynamic introduction of [extra] within [t] is not allowed")",
       R"("type":"strict_dynamic_mapping_exception","reason":"mapping set to strict, dynamic introduction of [extra] within [_doc] is not allowed")"},
      {R"({"o":{"x":1,"y":2}})", 400, "dynamic introduction of [y] within [o] is not allowed",
       "dynamic introduction of [y] within [o] is not allowed"},
      {R"({"o.y":2})", 400, "dynamic introduction of [y] within [o] is not allowed",
       "dynamic introduction of [y] within [o] is not allowed"},
      {R"({"n":"many"})", 400, R"("type":"mapper_parsing_exception","reason":"failed to parse field [n] of type [long])",
       "failed to parse field [n] of type [long] in document with id '5'. Preview of field's value: 'many'"},
      {R"({"b":"yes"})", 400, "failed to parse field [b] of type [boolean]",
       "failed to parse field [b] of type [boolean] in document with id '6'"},
  };
  for (const char* dialect : {"es6", "es8"}) {
    SCOPED_TRACE(dialect);
    start(dialect);
    const bool typed = std::string_view(dialect) == "es6";
    ASSERT_EQ(send("PUT", "/s", std::string(R"({"mappings":)") + (typed ? R"({"t":)" : "") + fields +
                                    (typed ? "}" : "") + "}")
                  .status,
              200);
    std::string request;
    for (size_t i = 0; i < std::size(items); ++i) {
      request += R"({"index":{"_index":"s",)" + std::string(typed ? R"("_type":"t",)" : "") + R"("_id":")" +
                 std::to_string(i + 1) + "\"}}\n" + items[i].document + "\n";
    }
    auto reply = httpRequest("POST", node_->url() + "/_bulk", request, kNdjson);
    ASSERT_TRUE(reply.ok());
    std::string rest = reply->body.substr(reply->body.find("\"items\":[") + 9);
    for (const Expected& item : items) {
      SCOPED_TRACE(item.document);
      const size_t next = rest.find("{\"index\":", 1);
      const std::string one = rest.substr(0, next);
      rest = next == std::string::npos ? "" : rest.substr(next);
      EXPECT_NE(one.find("\"status\":" + std::to_string(item.status)), std::string::npos) << one;
      const char* piece = typed ? item.piece6 : item.piece8;
      if (piece != nullptr) EXPECT_NE(one.find(piece), std::string::npos) << one;
    }
    ASSERT_EQ(send("POST", "/s/_refresh").status, 200);
    expect("GET", "/s/_count", "", 200, "\"count\":1,");
  }
}

// PUT /<index>/_mapping adds fields and replaces _meta; a field keeps its
// type; 6.x wants the type in the path, 7.x and later refuse one.
TEST_F(StandinAdminTest, AMappingUpdateMergesAndReplacesMeta) {
  for (const char* dialect : {"es6", "es8"}) {
    SCOPED_TRACE(dialect);
    start(dialect);
    const bool typed = std::string_view(dialect) == "es6";
    const std::string wrapOpen = typed ? R"({"t":)" : "", wrapClose = typed ? "}" : "";
    ASSERT_EQ(send("PUT", "/u", R"({"mappings":)" + wrapOpen +
                                    R"({"_meta":{"run":"a","state":"loading"},"properties":{"n":{"type":"long"}}})" +
                                    wrapClose + "}")
                  .status,
              200);
    const std::string path = typed ? "/u/_mapping/t" : "/u/_mapping";
    expect("PUT", path, R"({"_meta":{"run":"a","state":"checked"}})", 200, "true");
    expect("PUT", path, R"({"properties":{"k":{"type":"keyword"}}})", 200, "true");
    expect("GET", "/u/_mapping", "", 200,
           R"({"u":{"mappings":)" + wrapOpen +
               R"({"_meta":{"run":"a","state":"checked"},"properties":{"k":{"type":"keyword"},"n":{"type":"long"}}})" +
               wrapClose + "}}");
    expect("PUT", path, R"({"properties":{"n":{"type":"double"}}})", 400,
           typed ? "mapper [n] of different type, current_type [long], merged_type [double]"
                 : "mapper [n] cannot be changed from type [long] to [double]");
    expect("PUT", path, R"({"properties":{"z":{"type":"keyword","analyzer":"standard"}}})", 400,
           typed ? "unsupported parameters" : "unknown parameter [analyzer]");
    expect("PUT", typed ? "/u/_mapping" : "/u/_mapping/t", R"({"_meta":{}})", 400,
           typed ? "mapping type is missing" : "Types cannot be provided in put mapping requests");
    expect("GET", "/u?flat_settings=true", "", 200, R"("index.creation_date":")");
  }
}

}  // namespace
}  // namespace suggest
