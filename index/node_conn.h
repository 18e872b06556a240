// One node of the cluster as the connection knows it.
#pragma once

#include <atomic>
#include <string>

namespace suggest {

struct NodeConn {
  NodeConn(std::string nodeId, std::string nodeUrl) : id(std::move(nodeId)), url(std::move(nodeUrl)) {}

  const std::string id;   // the node's key in the nodes-info reply
  const std::string url;  // scheme://host:port, no path, no trailing slash
  std::atomic<bool> dead{false};
};

}  // namespace suggest
