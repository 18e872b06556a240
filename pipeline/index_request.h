// One index action handed to the bulk indexer.
#pragma once

#include <string>

#include "pipeline/word.h"

namespace suggest {

inline constexpr const char* kSuggestIndex = "search_suggest_index";
inline constexpr const char* kSuggestType = "search_suggest_type";

// The index it goes to and the mapping type are the same for every request
// of a run: the indexer writes them (index/action_target.h).
struct IndexRequest {
  std::string id;  // the document identity: 32 lower-case hex digits
  Word document;
};

}  // namespace suggest
