// The reply of GET /_nodes/http: which nodes the cluster has and the HTTP
// address each publishes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace suggest {

struct DiscoveredNode {
  std::string id;              // the node's key in the reply
  std::string publishAddress;  // "http" -> "publish_address", may be empty
};

// The nodes in the order the reply lists them. Fails when the body is not a
// JSON object; a reply without "nodes" gives an empty list.
Result<std::vector<DiscoveredNode>> decodeNodesInfo(std::string_view body);

// Which part of a "name/10.0.0.5:9200" publish address a node is reached
// by: the address, or the name, which a certificate may hold alone.
enum class NodeAddressing { kByAddress, kByName };

// The URL under which a node is reached, scheme "://" host ":" port, built
// from its publish address ("10.0.0.5:9200", "name/10.0.0.5:9200" or
// "inet[/10.0.0.5:9200]"). By name, "name/10.0.0.5:9200" gives name:9200;
// an address without a name gives its address either way. Nothing for an
// address without a port.
std::optional<std::string> nodeUrlFromPublishAddress(std::string_view address, std::string_view scheme,
                                                     NodeAddressing addressing = NodeAddressing::kByAddress);

}  // namespace suggest
