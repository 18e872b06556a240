// The stand-in's _search: the subset that the search box's query needs,
// written from the clusters' documentation. Queries: multi_match (best_fields:
// a document matches when a query token equals one of a field's indexed
// tokens; a match scores 1.0, the stand-in does not compute BM25),
// function_score with field_value_factor (field, factor, modifier, missing)
// and boost_mode, and match_all. Body members: query, size (default 10),
// from (default 0); from + size at most index.max_result_window (10,000).
// Hits sort by score, best first, ties by _id. Every stored document is
// searched, a refresh or not.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/es-standin/dialect.h"
#include "tools/es-standin/document_store.h"
#include "tools/es-standin/http_server.h"

namespace suggest::standin {

// What a search needs of one concrete index.
struct SearchTarget {
  std::string name;
  std::string mappings;                         // root mapping, no type around it
  std::map<std::string, std::string> settings;  // flat "index.*" -> JSON value text
};

// The reply to a search body over these indices: the hits in the dialect's
// shape (6.x: a number for hits.total, and _type in each hit where the
// dialect's items carry it), or a 400 for a body outside the subset.
HttpResponse searchDocuments(std::string_view body, const std::vector<SearchTarget>& targets,
                             const DocumentStore& store, const Dialect& dialect);

}  // namespace suggest::standin
