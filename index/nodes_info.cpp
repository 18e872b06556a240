#include "index/nodes_info.h"

#include <simdjson.h>

namespace suggest {
namespace {

Error decodeError(std::string_view what) {
  return Error(std::string("decode nodes info: ") + std::string(what), ErrorKind::kParse);
}

// The publish address of one node object, empty when it has none.
std::string publishAddressOf(simdjson::dom::element node) {
  simdjson::dom::object object;
  if (node.get_object().get(object) != simdjson::SUCCESS) return {};
  simdjson::dom::element http;
  if (object.at_key("http").get(http) != simdjson::SUCCESS) return {};
  std::string_view address;
  if (http.at_key("publish_address").get_string().get(address) != simdjson::SUCCESS) return {};
  return std::string(address);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Finds "/HOST:PORT]" as the pattern \/([^:]*):([0-9]+)\] would, leftmost.
std::optional<std::string> bracketedHostPort(std::string_view a) {
  for (size_t slash = a.find('/'); slash != std::string_view::npos; slash = a.find('/', slash + 1)) {
    const size_t colon = a.find(':', slash + 1);
    if (colon == std::string_view::npos) return std::nullopt;
    size_t end = colon + 1;
    while (end < a.size() && isDigit(a[end])) ++end;
    if (end > colon + 1 && end < a.size() && a[end] == ']') {
      return std::string(a.substr(slash + 1, colon - slash - 1)) + ":" + std::string(a.substr(colon + 1, end - colon - 1));
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<DiscoveredNode>> decodeNodesInfo(std::string_view body) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (auto e = parser.parse(body.data(), body.size()).get(doc); e != simdjson::SUCCESS) {
    return decodeError(simdjson::error_message(e));
  }
  simdjson::dom::object root;
  if (doc.get_object().get(root) != simdjson::SUCCESS) return decodeError("not an object");
  std::vector<DiscoveredNode> nodes;
  simdjson::dom::object nodeMap;
  if (root.at_key("nodes").get_object().get(nodeMap) != simdjson::SUCCESS) return nodes;
  for (auto field : nodeMap) {
    nodes.push_back(DiscoveredNode{std::string(field.key), publishAddressOf(field.value)});
  }
  return nodes;
}

std::optional<std::string> nodeUrlFromPublishAddress(std::string_view address, std::string_view scheme,
                                                     NodeAddressing addressing) {
  const std::string prefix = std::string(scheme) + "://";
  if (address.substr(0, 4) == "inet") {
    if (auto hostPort = bracketedHostPort(address)) return prefix + *hostPort;
  }
  const size_t slash = address.find('/');
  const std::string_view hostPort = slash == std::string_view::npos ? address : address.substr(slash + 1);
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (addressing == NodeAddressing::kByName && slash != std::string_view::npos && slash > 0) {
    // The port is the one after the address: "name/[::1]:9200" too.
    return prefix + std::string(address.substr(0, slash)) + std::string(hostPort.substr(colon));
  }
  return prefix + std::string(hostPort);
}

}  // namespace suggest
