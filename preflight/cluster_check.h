// Preflight check of the cluster: the URL, the connection (TLS included), the
// credentials, the product and version that GET / names, and what the name
// search_suggest_index stands for now (an alias, an index, or nothing yet).
// Only GET and HEAD requests go out.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "preflight/check_line.h"

namespace suggest {

// "cluster" and "index name".
std::vector<CheckLine> checkCluster(const std::string& esURL,
                                    std::chrono::milliseconds deadline = std::chrono::seconds(5));

// "Elasticsearch 6.8.23", "OpenSearch 2.11.0": the product and version of a
// GET / body; an error when the body names no version.
struct ClusterIdentity {
  std::string product;
  std::string version;
};
bool readClusterIdentity(std::string_view body, ClusterIdentity& identity, std::string& problem);

}  // namespace suggest
