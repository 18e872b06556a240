// One index action handed to the bulk indexer.
#pragma once

#include <string>

#include "pipeline/word.h"

namespace suggest {

inline constexpr const char* kSuggestIndex = "search_suggest_index";
inline constexpr const char* kSuggestType = "search_suggest_type";

struct IndexRequest {
  std::string operation = "index";
  std::string index = kSuggestIndex;
  std::string type = kSuggestType;
  std::string id;  // the document identity: 32 lower-case hex digits
  Word document;
};

}  // namespace suggest
