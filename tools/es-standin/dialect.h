// The cluster versions the stand-in can pretend to be: what GET / says, how
// a bulk request's "_type" is treated (required, accepted with a deprecation
// warning, or refused), the shape of the reply items and of the nodes'
// publish addresses. Every dialect is a constant; all of it may be read from
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/es-standin/bulk.h"
#include "tools/es-standin/document_store.h"

namespace suggest::standin {

enum class TypeRule {
  kRequired,    // 6.x: an action without a type fails validation
  kDeprecated,  // 7.x, OpenSearch 1.x: accepted, with a Warning header
  kRefused,     // 8.x and later, OpenSearch 2.x and later: the whole request fails
};

struct Dialect {
  std::string_view name;     // as --dialect names it: "es6", "opensearch2", ...
  std::string_view product;  // "Elasticsearch" or "OpenSearch"
  std::string_view version;
  std::string_view buildHash;
  std::string_view buildDate;
  std::string_view luceneVersion;
  std::string_view minimumWireVersion;
  std::string_view minimumIndexVersion;
  TypeRule types;
  std::string_view nodeRoles;  // the JSON list of a node's roles in GET /_nodes

  bool openSearch() const { return product == "OpenSearch"; }
  bool itemsCarryType() const { return types != TypeRule::kRefused; }
  // 7.x and later print "host/ip:port" when the publish host is a name.
  bool namesPublishHost() const { return types != TypeRule::kRequired; }
};

// The dialect of that name; nothing for an unknown one.
const Dialect* dialectNamed(std::string_view name);
// Elasticsearch 6.8.23.
const Dialect& defaultDialect();
// "es6|es7|...": the names --dialect takes.
std::string dialectNames();

// The GET / body, pretty-printed as the servers do it.
std::string rootBody(const Dialect& dialect, std::string_view nodeName, std::string_view clusterName,
                     std::string_view clusterUuid);

// The value of the Warning header that a typed bulk request gets where types
// are deprecated.
std::string typesRemovalWarning(const Dialect& dialect);

// The reason of the 401 to a request without credentials.
std::string missingCredentialsReason(const Dialect& dialect, std::string_view uri);

// Gives every action without a type the index's one type, or "_doc" when the
// index has none yet: typeless requests address the single type.
void resolveTypelessActions(BulkRequest& request, DocumentStore& store);

}  // namespace suggest::standin
