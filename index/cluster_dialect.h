// What the cluster behind the configured URL speaks: its product and
// version, read once from GET /, and whether documents and mappings carry a
// mapping type (Elasticsearch 6.x) or none (7.x and later, OpenSearch).
#pragma once

#include <string>
#include <string_view>

#include "index/action_target.h"
#include "support/error.h"

namespace suggest {

class EsClient;

struct ClusterDialect {
  enum class Product { kUnknown, kElasticsearch, kOpenSearch };
  Product product = Product::kUnknown;
  int major = 0;
  std::string version;                    // version.number, e.g. "8.15.0"; empty when unknown
  std::string mappingType = kSuggestType;  // written as "_type"; empty: typeless

  bool typed() const { return !mappingType.empty(); }
};

// "Elasticsearch", "OpenSearch", or "an unknown cluster".
std::string_view productName(ClusterDialect::Product product);

// Reads version.number and version.distribution of a GET / body. The
// mapping type follows the rule: only Elasticsearch before 7 gets one.
Result<ClusterDialect> decodeClusterDialect(std::string_view body);

// GET / on the cluster, decoded. Errors: those of the request, or a kParse
// error when the body is not the root document.
Result<ClusterDialect> readClusterDialect(EsClient& client);

// The dialect a run writes in, and the one log line that says so.
struct DialectChoice {
  ClusterDialect dialect;
  std::string logLine;
};

// Applies SUGGEST_ES_MAPPING_TYPE to what GET / gave: "auto" or empty keeps
// the detected form, "none" writes no "_type", any other value is written as
// the "_type". A failed detection leaves the 6.x form (the mapping type
// search_suggest_type), and the line gives the reason.
DialectChoice chooseClusterDialect(const Result<ClusterDialect>& detected, std::string_view mappingTypeSetting);

}  // namespace suggest
