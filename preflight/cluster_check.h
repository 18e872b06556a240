// Preflight check of the cluster: the URL, the connection (TLS included), the
// credentials, the product and version that GET / names, the nodes that
// GET /_nodes/http names and whether each answers HEAD /, and what the name
// search_suggest_index stands for now (an alias, an index, or nothing yet).
// Only GET and HEAD requests go out.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "preflight/check_line.h"

namespace suggest {

// How a run reaches the cluster: the configured URL (with Basic credentials
// in it, if any), the CA bundle and the API key; the last two may be empty.
struct ClusterAccess {
  std::string url;
  std::string caFile;
  std::string apiKey;
};

// "cluster", "cluster nodes" and "index name". A discovered node that does not
// answer is a warning (a run leaves it out); none answering fails.
std::vector<CheckLine> checkCluster(const ClusterAccess& access,
                                    std::chrono::milliseconds deadline = std::chrono::seconds(5));

}  // namespace suggest
