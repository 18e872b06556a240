// The stand-in's index administration: indices created, read and deleted by
// name with their settings and mappings, aliases and their atomic updates,
// refresh, count, cluster health and the _cat listing, and bulk writes
// through an alias. Mappings follow one switch: typed (6.x: the mapping sits
// under its type's name, a typeless one is refused) or typeless (7.x and
// later, OpenSearch: a mapping under a type's name is refused, unless 7.x's
// include_type_name=true lets it in). Mappings and analysis settings are
// checked as a cluster checks them (mapping_rules.h), PUT /<index>/_mapping
// merges an update, and documents written into a mapped index are checked
// against its fields.
//
// Safe for concurrent use: one mutex guards the registry, so an alias update
// and a bulk write see each other whole, never half.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/es-standin/bulk.h"
#include "tools/es-standin/document_store.h"
#include "tools/es-standin/es_error.h"
#include "tools/es-standin/http_server.h"
#include "tools/es-standin/search.h"
#include "tools/es-standin/mapping_rules.h"

namespace suggest::standin {

struct IndexAdminOptions {
  bool typedMappings = true;    // 6.x
  bool typeNameParam = false;   // 7.x: include_type_name=true takes a typed mapping
  std::string typelessType = "_doc";  // the one type of an index made without types
  std::string clusterName = "elasticsearch";
  bool deleteAliasIsBadRequest = false;  // 8.x and later: DELETE /<alias> is a 400, not a 404
};

class IndexAdmin {
 public:
  IndexAdmin(DocumentStore& store, IndexAdminOptions options);

  // The reply when the request is one of the administration endpoints;
  // nothing for any other request.
  std::optional<HttpResponse> handle(const HttpRequest& request, const std::vector<std::string>& segments,
                                     const std::map<std::string, std::string>& params);

  // Points every action at a concrete index before the bulk is applied: an
  // alias of one index stands for that index, and a name not known yet is
  // created, as a write creates it. An alias of several indices refuses the
  // whole request.
  std::optional<BulkOutcome> resolveBulk(BulkRequest& request);

  // What a search of an expression (names, aliases, * patterns) needs of
  // each concrete index it names; the 404 of a plain name that is neither.
  std::optional<HttpResponse> searchTargets(const std::string& expression, std::vector<SearchTarget>& out) const;

  // For each action of a resolved bulk, the item error of a document that
  // its index's mapping refuses; empty when no action's index maps a field.
  std::vector<std::optional<ItemError>> checkDocuments(const BulkRequest& request) const;

  void clear();

 private:
  struct Index {
    std::string uuid;
    int64_t created = 0;                          // creation date, ms since the epoch
    std::map<std::string, std::string> settings;  // "index.x" -> JSON value text
    std::string mappings = "{}";                  // the root mapping, without any type
    std::string type;                             // its one mapping type; empty: none yet
    std::set<std::string> aliases;
    std::optional<int64_t> visible;               // refresh off: the count at the last refresh
    std::shared_ptr<const DocumentRules> rules;   // what documents must fit; none: any document
  };

  using Refusal = std::optional<HttpResponse>;

  HttpResponse createIndex(const HttpRequest& request, const std::string& name,
                           const std::map<std::string, std::string>& params);
  HttpResponse getIndices(const std::string& expression, bool head, bool flat);
  HttpResponse deleteIndices(const std::string& expression, const std::map<std::string, std::string>& params);
  HttpResponse getMappings(const std::string& expression);
  HttpResponse putMapping(const HttpRequest& request, const std::string& expression, const std::string& pathType,
                          const std::map<std::string, std::string>& params);
  HttpResponse getSettings(const std::string& expression, bool flat);
  HttpResponse putSettings(const HttpRequest& request, const std::string& expression);
  HttpResponse refresh(const std::string& expression);
  HttpResponse count(const std::string& expression);
  HttpResponse health(const std::string& expression, const std::map<std::string, std::string>& params);
  HttpResponse catIndices(const std::string& expression, const std::map<std::string, std::string>& params);
  HttpResponse getAliases(const std::string& expression, const std::string& names, bool head, bool namesGiven);
  HttpResponse updateAliases(const HttpRequest& request);

  // The concrete indices an expression names (comma-separated names,
  // aliases and * patterns); a 404 refusal for a plain name that is neither.
  Refusal resolve(const std::string& expression, std::vector<std::string>& out) const;
  std::vector<std::string> aliasTargets(std::string_view alias) const;
  bool isAlias(std::string_view name) const;
  Index& registerIndex(const std::string& name);
  int64_t visibleCount(const std::string& name, const Index& index) const;
  std::string healthOf(const Index& index) const;
  void refreshPolicyChanged(const std::string& name, Index& index);
  MappingWording wordingFor(const std::string& type) const;
  // Checks a root mapping against the index settings' analysis and, when it
  // passes, compiles the document rules of it.
  std::optional<HttpResponse> checkMapping(const std::map<std::string, std::string>& settings,
                                           std::string_view mappings, const std::string& type,
                                           std::shared_ptr<const DocumentRules>& rules) const;
  std::string mappingsBody(const Index& index) const;

  DocumentStore& store_;
  const IndexAdminOptions options_;

  mutable std::mutex mutex_;  // guards indices_
  std::map<std::string, Index> indices_;
};

}  // namespace suggest::standin
