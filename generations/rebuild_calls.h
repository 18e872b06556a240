// The REST calls of a rebuild behind an alias, one function each, over the
// cluster connection: create, read and delete an index, restore its
// settings, update its mapping, refresh it, wait for its health, count it,
// find what an alias names, swap the alias in one call and list the
// generations. Each one is a single request; the caller decides what a
// failure means. Also the wait for a node after a reply was lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generations/generation_mark.h"
#include "index/es_client.h"
#include "support/error.h"

namespace suggest {

// The HTTP status of a server's error reply ("elastic: Error 404 ..."), 0 for
// any other error.
int serverStatus(const Error& error);

// True when the error says that an index or alias of that name exists already.
bool isAlreadyExists(const Error& error);

// True when the request went out and no reply came back (a connection lost,
// the request timeout): the cluster may have done what it asked.
bool isLostReply(const Error& error);

// Waits until a node of the client is alive again, for at most `wait`: a
// lost reply marks its node dead, and until a health check hears from it
// every request fails at once. An error when none came back.
Status awaitLiveNode(EsClient& client, std::chrono::seconds wait);

// PUT /<index> with the body.
Status createIndex(EsClient& client, std::string_view index, std::string_view body);

// DELETE /<index>.
Status deleteIndex(EsClient& client, std::string_view index);

// PUT /<index>/_settings with the body.
Status putIndexSettings(EsClient& client, std::string_view index, std::string_view body);

// PUT /<index>/_mapping with the body; on a cluster with mapping types,
// PUT /<index>/_mapping/<type>.
Status putMapping(EsClient& client, std::string_view index, std::string_view mappingType, std::string_view body);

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

// An index of the generation pattern as the cluster has it: its uuid, its
// creation date (the cluster's clock) and the mark of the run that made it.
struct GenerationState {
  std::string name;
  std::string uuid;
  int64_t createdMs = 0;               // index.creation_date, ms since the epoch
  std::optional<GenerationMark> mark;  // none: no run of this program marked it
};

// GET /<index>?flat_settings=true: the index's state. A 404 error when no
// index has that name; a kParse error when the reply lacks what a state
// needs.
Result<GenerationState> readGeneration(EsClient& client, std::string_view index);

// GET /<alias>-*?flat_settings=true, keeping the names that are generations
// of the alias, sorted by name.
Result<std::vector<GenerationState>> listGenerations(EsClient& client, std::string_view alias);

}  // namespace suggest
