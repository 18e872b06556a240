// Where every action line of a run points: the index or alias the documents
// go to, and the mapping type the cluster wants written with them.
#pragma once

#include <string>

#include "pipeline/index_request.h"

namespace suggest {

struct ActionTarget {
  std::string index = kSuggestIndex;
  std::string type = kSuggestType;  // empty: the line carries no "_type"
};

}  // namespace suggest
