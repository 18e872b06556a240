// The search-box query as the suggest command sends it, and the suggestions
// it reads back from the replies of a typed and a typeless cluster.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <vector>

#include "suggestions/suggestion_query.h"

namespace suggest {
namespace {

TEST(SuggestionQuery, AsksBothPrefixFieldsRankedByLog1pOfTheRank) {
  EXPECT_EQ(suggestionQueryBody("gucci b", 10),
            R"({"size":10,"query":{"function_score":{"query":{"multi_match":{"query":"gucci b",)"
            R"("fields":["keyword.prefix","keywordPinYin.prefix"]}},)"
            R"("field_value_factor":{"field":"wordRank","modifier":"log1p","missing":0},"boost_mode":"replace"}}})");
  // Whatever the user typed stays one JSON string.
  for (const char* prefix : {"a\"b", "back\\slash", "line\nend", "包包 <tag>"}) {
    const std::string body = suggestionQueryBody(prefix, 3);
    simdjson::dom::parser parser;
    std::string_view query;
    ASSERT_EQ(parser.parse(body)["query"]["function_score"]["query"]["multi_match"]["query"].get_string().get(query),
              simdjson::SUCCESS)
        << body;
    EXPECT_EQ(query, prefix);
  }
}

TEST(SuggestionQuery, ReadsTheHitsInTheClustersOrder) {
  struct Case {
    const char* what;
    const char* reply;
    std::vector<std::string> lines;
  } cases[] = {
      {"6.x, hits.total a number",
       R"({"took":1,"hits":{"total":2,"max_score":4.1,"hits":[)"
       R"({"_index":"g","_type":"search_suggest_type","_id":"1","_score":4.1,"_source":{"keyword":"gucci bag","keywordPinYin":"gucci bag","wordRank":12000.25}},)"
       R"({"_index":"g","_type":"search_suggest_type","_id":"2","_score":4.0,"_source":{"keyword":"gucci 包包","keywordPinYin":"gucci baobao","wordRank":1.5e-7}}]}})",
       {"gucci bag\tgucci bag\t12000.25", "gucci 包包\tgucci baobao\t1.5e-7"}},
      {"8.x, no _type; a document without pinyin or rank",
       R"({"hits":{"total":{"value":1,"relation":"eq"},"hits":[{"_index":"g","_id":"1","_source":{"keyword":"nike"}}]}})",
       {"nike\t\t"}},
      {"no hits", R"({"hits":{"total":{"value":0,"relation":"eq"},"max_score":null,"hits":[]}})", {}},
  };
  for (const Case& c : cases) {
    auto suggestions = readSuggestions(c.reply);
    ASSERT_TRUE(suggestions.ok()) << c.what << ": " << suggestions.error().text();
    std::vector<std::string> lines;
    for (const Suggestion& s : *suggestions) lines.push_back(formatSuggestion(s));
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

TEST(SuggestionQuery, RefusesWhatIsNotASearchReply) {
  for (const char* reply : {"", "not json", R"({"acknowledged":true})", R"({"hits":{"hits":[{"_id":"1"}]}})",
                            R"({"hits":{"hits":[{"_source":{"keywordPinYin":"x"}}]}})"}) {
    auto suggestions = readSuggestions(reply);
    ASSERT_FALSE(suggestions.ok()) << reply;
    EXPECT_EQ(suggestions.error().kind(), ErrorKind::kParse) << reply;
    EXPECT_EQ(suggestions.error().text().rfind("the search reply ", 0), 0u) << suggestions.error().text();
  }
}

}  // namespace
}  // namespace suggest
