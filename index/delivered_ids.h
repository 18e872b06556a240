// The distinct document ids that the cluster confirmed, for a check that
// compares them with what the index holds: one id delivered twice (a keyword
// sent again with a larger count) is one document.
//
// Safe for concurrent use: every worker of the indexer adds to it.
#pragma once

#include <cstdint>
#include <string_view>

#include "pipeline/word_map.h"

namespace suggest {

class DeliveredIds {
 public:
  // Records the id of an item that came back with a 2xx status.
  void add(std::string_view id);

  // The number of different ids recorded.
  int64_t distinct() const { return static_cast<int64_t>(ids_.size()); }

 private:
  // Keyed by the digest the id spells, at about 20 bytes an id like wordMap.
  WordMap ids_;
};

// The id of the request whose lines begin with this action line; empty when
// it names none.
std::string_view actionLineId(std::string_view lines);

}  // namespace suggest
