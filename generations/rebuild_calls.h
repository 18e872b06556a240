// The REST calls of a rebuild behind an alias, one function each, over the
// cluster connection: create and delete an index, restore its settings,
// refresh it, wait for its health, count it, find what an alias names, swap
// the alias in one call and list the generations. Each one is a single
// request; the caller decides what a failure means.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/es_client.h"
#include "support/error.h"

namespace suggest {

// The HTTP status of a server's error reply ("elastic: Error 404 ..."), 0 for
// any other error.
int serverStatus(const Error& error);

// True when the error says that an index or alias of that name exists already.
bool isAlreadyExists(const Error& error);

// PUT /<index> with the body.
Status createIndex(EsClient& client, std::string_view index, std::string_view body);

// DELETE /<index>.
Status deleteIndex(EsClient& client, std::string_view index);

// PUT /<index>/_settings with the body.
Status putIndexSettings(EsClient& client, std::string_view index, std::string_view body);

// POST /<index>/_refresh.
Status refreshIndex(EsClient& client, std::string_view index);

// GET /_cluster/health/<index>?wait_for_status=yellow&timeout=<bound>s: the
// index's health, "yellow" or "green"; an error when the bound passed first.
Result<std::string> waitForYellow(EsClient& client, std::string_view index, std::chrono::seconds bound);

// GET /<index>/_count.
Result<int64_t> countDocuments(EsClient& client, std::string_view index);

// What a name stands for in the cluster.
struct AliasHolder {
  enum class Kind { kNothing, kAlias, kConcreteIndex };
  Kind kind = Kind::kNothing;
  std::vector<std::string> indices;  // for an alias: the indices it points at, sorted
};

// GET /_alias/<name>; on a 404, HEAD /<name> tells a concrete index from nothing.
Result<AliasHolder> findAlias(EsClient& client, std::string_view name);

// The body of the swap: remove the alias from every index it names (or
// remove the concrete index of its name) and add it to target, in one list of
// actions that the cluster applies atomically.
std::string swapAliasBody(std::string_view alias, const AliasHolder& before, std::string_view target);

// POST /_aliases with swapAliasBody.
Status swapAlias(EsClient& client, std::string_view alias, const AliasHolder& before, std::string_view target);

// An index of the generation pattern, and whether it still has the load's
// refresh_interval of -1: a generation that never passed its check.
struct GenerationState {
  std::string name;
  bool unchecked = false;
};

// GET /<alias>-*/_settings?flat_settings=true, keeping the names that are
// generations of the alias, sorted.
Result<std::vector<GenerationState>> listGenerations(EsClient& client, std::string_view alias);

}  // namespace suggest
