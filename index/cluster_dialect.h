// What the cluster behind the configured URL speaks: its product and
// version, read once from GET /, and whether documents and mappings carry a
// mapping type (Elasticsearch 6.x) or none (7.x and later, OpenSearch).
#pragma once

#include <string>

#include "index/action_target.h"

namespace suggest {

struct ClusterDialect {
  enum class Product { kUnknown, kElasticsearch, kOpenSearch };
  Product product = Product::kUnknown;
  int major = 0;
  std::string version;                    // version.number, e.g. "8.15.0"; empty when unknown
  std::string mappingType = kSuggestType;  // written as "_type"; empty: typeless

  bool typed() const { return !mappingType.empty(); }
};

}  // namespace suggest
