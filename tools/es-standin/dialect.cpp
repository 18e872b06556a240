#include "tools/es-standin/dialect.h"

#include <array>

#include "tools/es-standin/json_text.h"

namespace suggest::standin {
namespace {

// A default node's roles: 6.x's three, 7.9 and later's data tiers and
// roles by name (the node.roles setting of the "Node" reference page),
// OpenSearch 1.x's as of its fork, and 2.0's cluster_manager in place of
// master ("The master node is now referred to as the cluster manager node",
// OpenSearch's "Creating a cluster" page).
constexpr std::string_view kEs6Roles = R"(["master","data","ingest"])";
constexpr std::string_view kEsRoles =
    R"(["data","data_cold","data_content","data_frozen","data_hot","data_warm","ingest","master","ml",)"
    R"("remote_cluster_client","transform"])";
constexpr std::string_view kOpenSearch1Roles = R"(["data","ingest","master","remote_cluster_client"])";
constexpr std::string_view kOpenSearchRoles = R"(["cluster_manager","data","ingest","remote_cluster_client"])";

constexpr std::array<Dialect, 7> kDialects = {{
    {"es6", "Elasticsearch", "6.8.23", "4f67856", "2022-01-06T21:30:50.087716Z", "7.7.3", "5.6.0", "5.0.0",
     TypeRule::kRequired, kEs6Roles},
    {"es7", "Elasticsearch", "7.17.9", "ef48222227ee6b9e70e502f0f0daa52435ee634d", "2023-01-31T05:34:43.305517834Z",
     "8.11.1", "6.8.0", "6.0.0-beta1", TypeRule::kDeprecated, kEsRoles},
    {"es8", "Elasticsearch", "8.15.0", "1a77947f34deddb41af25e6f0ddb8e830159c179", "2024-08-05T10:05:34.233336849Z",
     "9.11.1", "7.17.0", "7.0.0", TypeRule::kRefused, kEsRoles},
    {"es9", "Elasticsearch", "9.1.0", "5c1a8ae2a5e67bc5a58c4ef7f5a4f7c34cb6ad2e", "2025-07-24T14:11:28.418478126Z",
     "10.2.2", "8.19.0", "8.0.0", TypeRule::kRefused, kEsRoles},
    {"opensearch1", "OpenSearch", "1.3.19", "a4d3e5f0bd2ca6d5e2f5b0c0c7c4e1e6f9d0b6a1", "2024-08-01T19:26:41.437564Z",
     "8.10.1", "6.8.0", "6.0.0-beta1", TypeRule::kDeprecated, kOpenSearch1Roles},
    {"opensearch2", "OpenSearch", "2.19.1", "2e4741fb45d1b150aaeeadf66d41445b23ff5982", "2025-02-27T01:16:47.726162386Z",
     "9.12.1", "7.10.0", "7.0.0", TypeRule::kRefused, kOpenSearchRoles},
    {"opensearch3", "OpenSearch", "3.1.0", "8ff7c6ee924a49f0f59f80a6e1c73073c8904214", "2025-06-21T08:05:33.413433036Z",
     "10.2.1", "2.19.0", "2.0.0", TypeRule::kRefused, kOpenSearchRoles},
}};

void appendField(std::string& out, std::string_view indent, std::string_view key, std::string_view value) {
  out += indent;
  out += '"';
  out += key;
  out += "\" : ";
  appendJsonString(out, value);
  out += ",\n";
}

}  // namespace

const Dialect* dialectNamed(std::string_view name) {
  for (const Dialect& d : kDialects) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

const Dialect& defaultDialect() { return kDialects[0]; }

std::string dialectNames() {
  std::string names;
  for (const Dialect& d : kDialects) {
    if (!names.empty()) names += '|';
    names += d.name;
  }
  return names;
}

std::string rootBody(const Dialect& dialect, std::string_view nodeName, std::string_view clusterName,
                     std::string_view clusterUuid) {
  std::string body = "{\n";
  appendField(body, "  ", "name", nodeName);
  appendField(body, "  ", "cluster_name", clusterName);
  appendField(body, "  ", "cluster_uuid", clusterUuid);
  body += "  \"version\" : {\n";
  if (dialect.openSearch()) appendField(body, "    ", "distribution", "opensearch");
  appendField(body, "    ", "number", dialect.version);
  if (!dialect.openSearch()) appendField(body, "    ", "build_flavor", "default");
  appendField(body, "    ", "build_type", "tar");
  appendField(body, "    ", "build_hash", dialect.buildHash);
  appendField(body, "    ", "build_date", dialect.buildDate);
  body += "    \"build_snapshot\" : false,\n";
  appendField(body, "    ", "lucene_version", dialect.luceneVersion);
  appendField(body, "    ", "minimum_wire_compatibility_version", dialect.minimumWireVersion);
  body += "    \"minimum_index_compatibility_version\" : ";
  appendJsonString(body, dialect.minimumIndexVersion);
  body += "\n  },\n  \"tagline\" : ";
  appendJsonString(body, dialect.openSearch() ? "The OpenSearch Project: https://opensearch.org/"
                                              : "You Know, for Search");
  body += "\n}\n";
  return body;
}

std::string typesRemovalWarning(const Dialect& dialect) {
  std::string value = "299 ";
  value += dialect.product;
  value += '-';
  value += dialect.version;
  value += '-';
  value += dialect.buildHash;
  value += " \"[types removal] Specifying types in bulk requests is deprecated.\"";
  return value;
}

std::string missingCredentialsReason(const Dialect& dialect, std::string_view uri) {
  // 6.x spoke of a token; later versions of credentials.
  const std::string_view what = dialect.types == TypeRule::kRequired ? "token" : "credentials";
  return "missing authentication " + std::string(what) + " for REST request [" + std::string(uri) + "]";
}

void resolveTypelessActions(BulkRequest& request, DocumentStore& store) {
  for (BulkAction& action : request.actions) {
    if (!action.type.empty() || action.index.empty()) continue;
    std::optional<std::string> existing = store.claimType(action.index, "_doc");
    const std::string type = existing ? *existing : std::string("_doc");
    std::string_view interned;
    for (const std::string& known : request.names) {
      if (known == type) interned = known;
    }
    action.type = interned.empty() ? std::string_view(request.names.emplace_back(type)) : interned;
  }
}

}  // namespace suggest::standin
