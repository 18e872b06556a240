// The GET / reader on any body: a dialect or a parse error, never a crash;
// only Elasticsearch before 7 gets a mapping type, and the choice always
// makes its one log line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "index/cluster_dialect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using suggest::ClusterDialect;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto dialect = suggest::decodeClusterDialect(body);
  if (dialect.ok()) {
    const bool sixOrOlder = dialect->product == ClusterDialect::Product::kElasticsearch && dialect->major < 7;
    if (dialect->typed() != sixOrOlder || dialect->version.empty()) std::abort();
  } else if (dialect.error().kind() != suggest::ErrorKind::kParse) {
    std::abort();
  }
  auto choice = suggest::chooseClusterDialect(dialect, body.substr(0, 16));
  if (choice.logLine.rfind("cluster: ", 0) != 0) std::abort();
  return 0;
}
