// The stand-in's _search, as the search box's query uses it: the shipped
// mapping's edge n-gram prefixes on the keyword and its pinyin, the rank
// through function_score, size and from, the reply's shape in a typed and a
// typeless dialect, and what it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/standin_process.h"

namespace suggest {
namespace {

const std::vector<std::string> kJson = {"Content-Type: application/json"};
const std::vector<std::string> kNdjson = {"Content-Type: application/x-ndjson"};

std::string shippedSettings() {
  std::ifstream in(std::string(SUGGEST_SOURCE_DIR) + "/data/index/search_suggest_index.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search box's query: prefix matches on both prefix sub-fields, scored
// by log1p(wordRank) alone.
std::string prefixQuery(const std::string& prefix, int size = 10, const char* extra = "") {
  return "{\"size\":" + std::to_string(size) + extra +
         ",\"query\":{\"function_score\":{\"query\":{\"multi_match\":{\"query\":\"" + prefix +
         "\",\"fields\":[\"keyword.prefix\",\"keywordPinYin.prefix\"]}},"
         "\"field_value_factor\":{\"field\":\"wordRank\",\"modifier\":\"log1p\",\"missing\":0},"
         "\"boost_mode\":\"replace\"}}}";
}

// The _id values of the hits, in order.
std::vector<std::string> hitIds(const std::string& body) {
  static const std::regex id(R"re("_id":"([^"]*)","_score")re");
  std::vector<std::string> ids;
  for (std::sregex_iterator it(body.begin(), body.end(), id), end; it != end; ++it) ids.push_back((*it)[1]);
  return ids;
}

class StandinSearchTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    auto started = StandinProcess::start({.dialect = GetParam()});
    ASSERT_TRUE(started.ok()) << started.error().text();
    node_ = std::move(started.value());
    // A generation behind the alias, as a rebuild leaves it, and an index
    // written by upsert runs, mapped dynamically.
    ASSERT_EQ(send("PUT", typed() ? "/gen1?include_type_name=false" : "/gen1", mappedBody()).status, 200);
    ASSERT_EQ(send("POST", "/_aliases", R"({"actions":[{"add":{"index":"gen1","alias":"search_suggest_index"}}]})")
                  .status,
              200);
    const char* docs[][4] = {
        {"a", "gucci 包包", "gucci baobao", "10500.5"},
        {"b", "gucci bag", "gucci bag", "12000"},
        {"c", "包包", "baobao", "11000"},
        {"d", "guess 女", "guess nv", "10500.5"},  // ties with a on the rank
        {"e", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz", "10000"},
        {"f", "gucci 无 rank", "gucci wu rank", ""},
    };
    std::string bulk;
    for (const auto& d : docs) {
      bulk += std::string("{\"index\":{\"_index\":\"gen1\",") + (typed() ? "\"_type\":\"search_suggest_type\"," : "") +
              "\"_id\":\"" + d[0] + "\"}}\n{\"keyword\":\"" + d[1] + "\",\"keywordPinYin\":\"" + d[2] + "\"" +
              (*d[3] ? std::string(",\"wordRank\":") + d[3] : "") + "}\n";
    }
    std::string upsert = bulk;
    upsert = std::regex_replace(upsert, std::regex("\"gen1\""), "\"dynamic\"");
    for (const std::string& body : {bulk, upsert}) {
      auto reply = httpRequest("POST", node_->url() + "/_bulk", body, kNdjson);
      ASSERT_TRUE(reply.ok() && reply->status == 200 && reply->body.find("\"errors\":false") != std::string::npos)
          << (reply.ok() ? reply->body : reply.error().text());
    }
  }

  bool typed() const { return std::string(GetParam()) == "es6"; }

  std::string mappedBody() const {
    if (!typed()) return shippedSettings();
    // 6.x wants the mapping under its type's name.
    std::string body = shippedSettings();
    const size_t at = body.find("\"mappings\": {") + std::string("\"mappings\": {").size();
    body.insert(at, "\"search_suggest_type\": {");
    body.insert(body.rfind('}'), "}");
    return body;
  }

  HttpReply send(std::string_view method, std::string_view path, std::string_view body = {}) {
    auto reply = httpRequest(method, node_->url() + std::string(path), body, kJson);
    EXPECT_TRUE(reply.ok()) << reply.error().text();
    return reply.ok() ? reply.value() : HttpReply{};
  }
  HttpReply search(const std::string& target, const std::string& body) {
    return send("POST", "/" + target + "/_search", body);
  }

  std::unique_ptr<StandinProcess> node_;
};

TEST_P(StandinSearchTest, PrefixesOfTheKeywordOrItsPinyinMatchBestRankedFirst) {
  struct Case {
    const char* prefix;
    std::vector<std::string> ids;
  } cases[] = {
      {"gucci b", {"b", "a"}},                // both sub-fields; the rank orders
      {"GUCCI B", {"b", "a"}},                // lower-cased at search time too
      {"g", {"b", "a", "d", "f"}},            // a tie on the rank goes by _id; no rank scores 0
      {"bao", {"c"}},                         // the pinyin alone
      {"包", {"c"}},                          // a prefix of one character
      {"gucci 包包", {"a"}},                  // the whole keyword
      {"ucci", {}},                           // not a prefix
      {"abcdefghijklmnopqrst", {"e"}},        // 20 characters: the longest gram
      {"abcdefghijklmnopqrstu", {}},          // 21: longer than any gram of the mapping
  };
  for (const Case& c : cases) {
    HttpReply reply = search("search_suggest_index", prefixQuery(c.prefix));
    EXPECT_EQ(reply.status, 200) << c.prefix << ": " << reply.body;
    EXPECT_EQ(hitIds(reply.body), c.ids) << c.prefix << ": " << reply.body;
  }
}

TEST_P(StandinSearchTest, RepliesInTheDialectsShapeWithSizeAndFrom) {
  HttpReply reply = search("search_suggest_index", prefixQuery("g", 2));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(hitIds(reply.body), (std::vector<std::string>{"b", "a"}));
  // log10(1 + 12000) as a float, the first hit's score and the best.
  EXPECT_NE(reply.body.find(R"("max_score":4.0792174,)"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find(typed() ? R"("hits":{"total":4,)" : R"("hits":{"total":{"value":4,"relation":"eq"},)"),
            std::string::npos)
      << reply.body;
  const bool carriesType = std::string(GetParam()) != "es8";
  EXPECT_EQ(reply.body.find(R"("_index":"gen1","_type":)") != std::string::npos, carriesType) << reply.body;
  EXPECT_NE(reply.body.find(R"("_source":{"keyword":"gucci bag","keywordPinYin":"gucci bag","wordRank":12000}})"),
            std::string::npos)
      << reply.body;

  EXPECT_EQ(hitIds(search("gen1", prefixQuery("g", 2, ",\"from\":2")).body), (std::vector<std::string>{"d", "f"}));
  // An index of upsert runs holds no prefix sub-fields: the query finds nothing.
  HttpReply dynamic = search("dynamic", prefixQuery("gucci b"));
  EXPECT_EQ(dynamic.status, 200) << dynamic.body;
  EXPECT_TRUE(hitIds(dynamic.body).empty()) << dynamic.body;
  EXPECT_NE(dynamic.body.find(R"("max_score":null,"hits":[])"), std::string::npos) << dynamic.body;
  // match_all, from the URL's index list, over both indices.
  EXPECT_EQ(hitIds(search("gen1,dynamic", R"({"size":20,"query":{"match_all":{}}})").body).size(), 12u);
}

TEST_P(StandinSearchTest, RefusesWhatItDoesNotKnow) {
  struct Case {
    const char* what;
    std::string target, body;
    long status;
    const char* piece;
  } cases[] = {
      {"another query", "gen1", R"({"query":{"term":{"keyword":"x"}}})", 400, "unknown query [term]"},
      {"another body member", "gen1", R"({"sort":["wordRank"]})", 400, "parsing_exception"},
      {"a result window too large", "gen1", prefixQuery("g", 9999, ",\"from\":2"), 400,
       "Result window is too large, from + size must be less than or equal to: [10000] but was [10001]."},
      {"a rank missing without a default", "gen1",
       R"({"query":{"function_score":{"field_value_factor":{"field":"wordRank"}}}})", 400,
       "Missing value for field [wordRank]"},
      {"an index that does not exist", "nope", prefixQuery("g"), 404, "no such index [nope]"},
  };
  for (const Case& c : cases) {
    HttpReply reply = search(c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_NE(reply.body.find(c.piece), std::string::npos) << c.what << ": " << reply.body;
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, StandinSearchTest, ::testing::Values("es6", "es7", "es8"));

}  // namespace
}  // namespace suggest
