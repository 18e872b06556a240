// The nodes-info decoder and the publish address reading on any body: a list
// or an error, never a crash; every node URL has the scheme asked for.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "index/nodes_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto nodes = suggest::decodeNodesInfo(body);
  if (nodes.ok()) {
    for (const auto& node : *nodes) {
      auto url = suggest::nodeUrlFromPublishAddress(node.publishAddress, "http");
      if (url && url->rfind("http://", 0) != 0) std::abort();
    }
  }
  // The body itself as an address, too.
  auto url = suggest::nodeUrlFromPublishAddress(body.substr(0, 256), "https");
  if (url && url->rfind("https://", 0) != 0) std::abort();
  return 0;
}
