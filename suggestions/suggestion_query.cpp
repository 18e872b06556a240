#include "suggestions/suggestion_query.h"

#include <simdjson.h>

#include "pipeline/word_json.h"

namespace suggest {
namespace {

Error unreadable(std::string_view why) { return Error("the search reply " + std::string(why), ErrorKind::kParse); }

}  // namespace

std::string suggestionQueryBody(std::string_view prefix, int size) {
  std::string body = "{\"size\":" + std::to_string(size) +
                     ",\"query\":{\"function_score\":{\"query\":{\"multi_match\":{\"query\":";
  appendJsonString(prefix, body);
  body += ",\"fields\":[\"keyword.prefix\",\"keywordPinYin.prefix\"]}},"
          "\"field_value_factor\":{\"field\":\"wordRank\",\"modifier\":\"log1p\",\"missing\":0},"
          "\"boost_mode\":\"replace\"}}}";
  return body;
}

Result<std::vector<Suggestion>> readSuggestions(std::string_view replyBody) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(replyBody.data(), replyBody.size()).get(root) != simdjson::SUCCESS) {
    return unreadable("is not JSON");
  }
  simdjson::dom::array hits;
  if (root["hits"]["hits"].get_array().get(hits) != simdjson::SUCCESS) return unreadable("holds no hits.hits list");
  std::vector<Suggestion> suggestions;
  for (simdjson::dom::element hit : hits) {
    simdjson::dom::object source;
    if (hit["_source"].get_object().get(source) != simdjson::SUCCESS) return unreadable("has a hit without _source");
    Suggestion s;
    std::string_view text;
    if (source["keyword"].get_string().get(text) != simdjson::SUCCESS) return unreadable("has a hit without a keyword");
    s.keyword = text;
    if (source["keywordPinYin"].get_string().get(text) == simdjson::SUCCESS) s.pinyin = text;
    double rank = 0;
    if (source["wordRank"].get_double().get(rank) == simdjson::SUCCESS) appendJsonDouble(rank, s.rank);
    suggestions.push_back(std::move(s));
  }
  return suggestions;
}

std::string formatSuggestion(const Suggestion& s) { return s.keyword + '\t' + s.pinyin + '\t' + s.rank; }

}  // namespace suggest
