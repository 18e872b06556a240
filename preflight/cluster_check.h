// Preflight check of the cluster: the URLs, the connection (TLS included), the
// credentials, the product and version that GET / names, the nodes a run
// would use and whether each answers HEAD / (those that GET /_nodes/http
// names, or with discovery off the configured URLs), and what the name
// search_suggest_index stands for now (an alias, an index, or nothing yet).
// Only GET and HEAD requests go out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "index/es_url.h"
#include "preflight/check_line.h"

namespace suggest {

// How a run reaches the cluster: the configured URLs (with Basic credentials
// in them, if any), the CA bundle, the API key, Basic credentials given
// apart from the URLs, and whether nodes are discovered.
struct ClusterAccess {
  std::vector<std::string> urls;
  std::string caFile;  // empty: the system's store
  std::string apiKey;  // empty: none
  std::optional<BasicCredentials> credentials;  // unset: those of the URLs, if any
  bool discovery = true;
  bool discoveryGiven = false;  // the setting was given: "cluster nodes" names it
};

// "cluster", "cluster nodes" and "index name". A configured URL or a node
// that does not answer is a warning (a run goes on without it); none
// answering fails. With one URL and the discovery setting not given, the
// lines read as they did before there were several URLs and a choice:
//   cluster: ok (Elasticsearch 8.15.0 at https://es1:9200, certificate verified)
//   cluster nodes: ok (node-a at https://es1:9200, node-b at https://es2:9200)
// With the setting given, "cluster nodes" names it first:
//   cluster nodes: ok (discovery off: https://lb.example:9243)
std::vector<CheckLine> checkCluster(const ClusterAccess& access,
                                    std::chrono::milliseconds deadline = std::chrono::seconds(5));

}  // namespace suggest
