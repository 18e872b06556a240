// The search-box query: the body that asks the cluster for the best-ranked
// keywords that begin with what a user has typed (matched on the keyword or
// on its pinyin, through the prefix sub-fields of the shipped mapping), and
// the suggestions read back from the reply. Plain functions, for any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace suggest {

// Most suggestions one query may ask for: the cluster's default result window.
inline constexpr int kMaxSuggestions = 10000;

// One hit, as its document holds it.
struct Suggestion {
  std::string keyword;
  std::string pinyin;  // keywordPinYin
  std::string rank;    // wordRank, in its shortest round-trip form
};

// The _search body: up to size hits of multi_match on keyword.prefix and
// keywordPinYin.prefix, scored by log1p(wordRank) alone (a document without
// one scores 0), best first.
std::string suggestionQueryBody(std::string_view prefix, int size);

// The hits of a _search reply in the cluster's order. A reply that is not a
// search reply, or a hit without a keyword, is an error (kParse).
Result<std::vector<Suggestion>> readSuggestions(std::string_view replyBody);

// "keyword<TAB>pinyin<TAB>rank": the keyword may hold spaces, never a tab.
std::string formatSuggestion(const Suggestion& suggestion);

}  // namespace suggest
