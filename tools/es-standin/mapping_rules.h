// What a cluster checks of the mappings and analysis settings it is given,
// and of each document written into an index whose mapping names its
// fields: field types and the parameters each type takes, analyzers,
// normalizers, tokenizers and filters that are named but neither built in
// nor defined, "dynamic": "strict" refusing an unmapped field, and values a
// mapped field cannot take. The texts are those of Elasticsearch 6.x
// (legacy wording) or of 7.10 and later and OpenSearch.
//
// Plain functions and immutable rules: safe to use from any thread.
#pragma once

#include <simdjson.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tools/es-standin/es_error.h"
#include "tools/es-standin/http_server.h"

namespace suggest::standin {

// How the cluster words what it refuses.
struct MappingWording {
  bool legacy = false;            // Elasticsearch 6.x
  std::string rootName = "_doc";  // the root object in "within [...]": the 6.x type, else _doc
};

// The analysis components an index defines, by name.
struct DefinedAnalysis {
  std::set<std::string> analyzers;
  std::set<std::string> normalizers;
};

// Checks the "index.analysis.*" members of flat settings (values as JSON
// text): every analyzer has a type or a tokenizer, and every tokenizer,
// filter and char_filter it names is built in or defined with a known
// type. The refusal is the reply; otherwise the defined names go to out.
std::optional<HttpResponse> checkAnalysis(const std::map<std::string, std::string>& flatSettings,
                                          DefinedAnalysis& out);

// Checks the fields of a root mapping (no type around it): known types,
// no parameter a type does not take, analyzers and normalizers that exist.
// mappingType names the mapping in the refusal ("Failed to parse mapping
// [_doc]: ...").
std::optional<HttpResponse> checkFieldMappings(simdjson::dom::object root, std::string_view mappingType,
                                               const DefinedAnalysis& analysis, const MappingWording& wording);

// A root mapping merged with an update, as PUT /<index>/_mapping applies
// it: new fields are added, a field keeps its type, "_meta" and "dynamic"
// are replaced when the update has them. The refusal when a field would
// change its type.
std::optional<HttpResponse> mergeRootMapping(std::string_view current, simdjson::dom::object update,
                                             const MappingWording& wording, std::string& merged);

// The fields of a mapping as documents are checked against them.
class DocumentRules {
 public:
  // Nothing when the mapping neither maps a field nor is strict anywhere:
  // then every document is taken as it is.
  static std::shared_ptr<const DocumentRules> compile(simdjson::dom::object root, const MappingWording& wording);

  // The item error of a document source the mapping refuses.
  std::optional<ItemError> check(std::string_view source, std::string_view id) const;

  struct Field;

 private:
  explicit DocumentRules(MappingWording wording) : wording_(std::move(wording)) {}

  MappingWording wording_;
  std::shared_ptr<const Field> root_;
};

}  // namespace suggest::standin
